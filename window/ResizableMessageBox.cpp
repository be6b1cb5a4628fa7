#include "window/ResizableMessageBox.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace window {

namespace {

// The smallest the details area may be made by hand.
constexpr int DetailsMinimumWidth = 240;
constexpr int DetailsMinimumHeight = 80;
// Room left on the screen for the window manager's frame.
constexpr int FrameAllowance = 48;

} // namespace

ResizableMessageBox::ResizableMessageBox(Icon icon, const QString& title, const QString& text,
                                         StandardButtons buttons, QWidget* owner)
    : QMessageBox(icon, title, text, buttons, owner) {
    setSizeGripEnabled(true);
}

void ResizableMessageBox::setDetails(const QString& details) {
    setDetailedText(details);
    details_ = findChild<QTextEdit*>();
    if (!details_)
        return;
    // A server message reads on one line; a longer one scrolls sideways, never cut off.
    details_->setLineWrapMode(QTextEdit::NoWrap);
    details_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    details_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    details_->setMinimumSize(DetailsMinimumWidth, DetailsMinimumHeight);
    details_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    details_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Tab reaches the details; the keys move through them, select and copy.
    details_->setFocusPolicy(Qt::StrongFocus);
    details_->setTabChangesFocus(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (auto* buttons = findChild<QDialogButtonBox*>())
        // After QMessageBox's own handler, which toggles the details and fixes the size.
        connect(buttons, &QDialogButtonBox::clicked, this,
                [this](QAbstractButton* button) { detailsToggled(button); });
}

bool ResizableMessageBox::event(QEvent* event) {
    // QMessageBox answers every layout request by fixing its size anew; the layout alone
    // does the work here, so a size the operator chose stays.
    if (event->type() == QEvent::LayoutRequest)
        return QDialog::event(event);
    return QMessageBox::event(event);
}

void ResizableMessageBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    letResize();
}

void ResizableMessageBox::detailsToggled(QAbstractButton* toggle) {
    if (!details_)
        return;
    const bool shown = details_->isVisibleTo(this);
    if (shown == detailsShown_)
        return; // another button
    detailsShown_ = shown;
    const QSize fixedByQt = size();
    letResize();
    if (!shown)
        return;
    // Tab goes from "显示详情..." straight into what it opened.
    QWidget::setTabOrder(toggle, details_);
    // QMessageBox sized the box with a small details area: grow it by what the details need
    // beyond that, as far as the screen allows.
    const QSize wanted = detailsContentSize();
    int width = fixedByQt.width() + std::max(0, wanted.width() - details_->width());
    int height = fixedByQt.height() + std::max(0, wanted.height() - details_->height());
    if (const QScreen* s = screen()) {
        const QRect free = s->availableGeometry();
        width = std::min(width, free.width() - FrameAllowance);
        height = std::min(height, free.height() - FrameAllowance);
    }
    resize(std::max(width, minimumWidth()), std::max(height, minimumHeight()));
    keepOnScreen();
}

void ResizableMessageBox::letResize() {
    if (!layout())
        return;
    layout()->activate();
    setMinimumSize(layout()->totalMinimumSize());
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The details' whole text, unwrapped, with the area's frame and scroll bars.
QSize ResizableMessageBox::detailsContentSize() const {
    QTextDocument* document = details_->document();
    const int frame = 2 * details_->frameWidth();
    const int bar = details_->verticalScrollBar()->sizeHint().width();
    const int width = int(std::ceil(document->idealWidth())) + frame + bar;
    const int height = int(std::ceil(document->size().height())) + frame +
                       details_->horizontalScrollBar()->sizeHint().height();
    return {width, height};
}

// A box grown downwards or sideways is moved back inside the screen, frame and all.
void ResizableMessageBox::keepOnScreen() {
    const QScreen* s = screen();
    if (!s)
        return;
    const QRect free = s->availableGeometry();
    const QRect frame = frameGeometry();
    const int frameWidth = std::max(frame.width(), width());
    const int frameHeight = std::max(frame.height(), height() + FrameAllowance / 2);
    const int x =
        std::clamp(frame.x(), free.left(), std::max(free.left(), free.right() + 1 - frameWidth));
    const int y =
        std::clamp(frame.y(), free.top(), std::max(free.top(), free.bottom() + 1 - frameHeight));
    if (x != frame.x() || y != frame.y())
        move(x, y);
}

} // namespace window
