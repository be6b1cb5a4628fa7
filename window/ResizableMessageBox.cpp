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
// Room kept free around the box's frame on the screen.
constexpr int Slack = 4;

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
    const QSize size(fixedByQt.width() + std::max(0, wanted.width() - details_->width()),
                     fixedByQt.height() + std::max(0, wanted.height() - details_->height()));
    setGeometry(onScreen(size));
}

// Where the box goes at the given size: where it is, moved and cut down as needed for the
// window manager's frame around it to lie on the screen.
QRect ResizableMessageBox::onScreen(QSize size) const {
    const QRect client = geometry();
    const QRect frame = frameGeometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    const QScreen* s = screen();
    if (!s)
        return QRect(client.topLeft(), size);
    const QRect free = s->availableGeometry() - margins - QMargins(Slack, Slack, Slack, Slack);
    size = size.boundedTo(free.size()).expandedTo(minimumSize());
    QRect placed(client.topLeft(), size);
    placed.moveLeft(std::clamp(placed.left(), free.left(),
                               std::max(free.left(), free.right() + 1 - size.width())));
    placed.moveTop(std::clamp(placed.top(), free.top(),
                              std::max(free.top(), free.bottom() + 1 - size.height())));
    return placed;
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

} // namespace window
