#pragma once

#include <QMessageBox>

class QAbstractButton;
class QTextEdit;

namespace window {

// A QMessageBox whose details are always whole. QMessageBox fixes its own size whenever it
// is shown, its layout changes or its details are toggled, and gives the details a fixed
// height of a few lines with no keyboard focus: long details ran past the box's edges and
// could be neither scrolled to nor reached by Tab. Here the box stays resizable, opens its
// details as large as they need up to the screen, and the details take the keyboard.
class ResizableMessageBox : public QMessageBox {
    Q_OBJECT
  public:
    ResizableMessageBox(Icon icon, const QString& title, const QString& text,
                        StandardButtons buttons, QWidget* owner = nullptr);

    void setDetails(const QString& details);
    // The details' text area; null without details.
    QTextEdit* detailsArea() const { return details_; }

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void detailsToggled(QAbstractButton* toggle);
    void letResize();
    QSize detailsContentSize() const;
    QRect onScreen(QSize size) const;

    QTextEdit* details_ = nullptr;
    bool detailsShown_ = false;
};

} // namespace window
