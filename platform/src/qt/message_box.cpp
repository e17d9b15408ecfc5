/*
 * Shows modal message boxes in the family's look, or hands each request to a replaceable answerer
 * function instead. showMessage copies the installed answerer under a mutex and calls it outside
 * the lock. With no answerer installed, showRealMessageBox builds a box through
 * makeFamilyMessageBox and turns the clicked button's role into an answer. MessageRecorder
 * installs itself as the answerer for its lifetime, records every request and gives out queued
 * answers first, then its fallback. Its destructor restores the answerer it replaced, so nested
 * recorders have to end in reverse order of creation.
 */
#include "quillo/platform/qt/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

#include <memory>

namespace quillo::platform {

namespace {

std::mutex& answererMutex()
{
    static std::mutex m;
    return m;
}

MessageAnswerer& answererSlot()
{
    static MessageAnswerer answerer;
    return answerer;
}

// This is the answer used when no box can be shown. It matches each kind's escape button as set in
// makeFamilyMessageBox: No for a question, Cancel for retry/cancel, and Ok otherwise.
MessageAnswer closedAnswer(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Question:
        return MessageAnswer::No;
    case MessageKind::RetryCancel:
        return MessageAnswer::Cancel;
    default:
        return MessageAnswer::Ok;
    }
}

// The family's look, set on the box itself so that it holds in a program that did not give the
// application the family palette.
void applyLook(QMessageBox& box)
{
    const QColor background(206, 228, 255);
    QPalette palette = box.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::black);
    box.setPalette(palette);
    box.setAutoFillBackground(true);
    QFont font(QStringLiteral("굴림"));
    font.setPointSizeF(9.0);
    box.setFont(font);
}

} // namespace

QMessageBox* makeFamilyMessageBox(const MessageRequest& request)
{
    auto* box = new QMessageBox(request.parent);
    box->setWindowTitle(request.title);
    box->setText(request.text);
    box->setTextFormat(Qt::PlainText); // a text is never read as markup
    applyLook(*box);
    switch (request.kind) {
    case MessageKind::Information:
    case MessageKind::Warning:
    case MessageKind::Error: {
        // Error, Warning and Information share one Ok button that is both the default and the
        // Escape button, so Enter and Escape give the same answer.
        box->setIcon(request.kind == MessageKind::Error     ? QMessageBox::Critical
                     : request.kind == MessageKind::Warning ? QMessageBox::Warning
                                                            : QMessageBox::Information);
        QPushButton* ok = box->addButton(QStringLiteral("확인"), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
        break;
    }
    case MessageKind::Question: {
        box->setIcon(request.informationIcon ? QMessageBox::Information : QMessageBox::Question);
        QPushButton* yes = box->addButton(QStringLiteral("예"), QMessageBox::YesRole);
        QPushButton* no = box->addButton(QStringLiteral("아니요"), QMessageBox::NoRole);
        box->setDefaultButton(yes);
        box->setEscapeButton(no);
        break;
    }
    case MessageKind::RetryCancel: {
        box->setIcon(QMessageBox::Information);
        QPushButton* retry = box->addButton(QStringLiteral("다시 시도"), QMessageBox::AcceptRole);
        QPushButton* cancel = box->addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
        box->setDefaultButton(retry);
        box->setEscapeButton(cancel);
        break;
    }
    }
    // A box of a topmost window stays above it.
    if (request.parent && request.parent->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box;
}

MessageAnswer showRealMessageBox(const MessageRequest& request)
{
    // Without a QApplication (for example, under a plain QCoreApplication) no widget can be shown,
    // so the escape answer comes back at once.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return closedAnswer(request.kind);
    std::unique_ptr<QMessageBox> box(makeFamilyMessageBox(request));
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    // A null clicked button becomes InvalidRole, which the switch below turns into No, Cancel or
    // Ok.
    const QMessageBox::ButtonRole role = clicked ? box->buttonRole(clicked) : QMessageBox::InvalidRole;
    switch (request.kind) {
    case MessageKind::Question:
        return role == QMessageBox::YesRole ? MessageAnswer::Yes : MessageAnswer::No;
    case MessageKind::RetryCancel:
        return role == QMessageBox::AcceptRole ? MessageAnswer::Retry : MessageAnswer::Cancel;
    default:
        return MessageAnswer::Ok;
    }
}

// Returns the answerer it replaces so the caller can put it back later. Installing an empty
// function brings back the real boxes.
MessageAnswerer setMessageAnswerer(MessageAnswerer answerer)
{
    std::lock_guard lock(answererMutex());
    MessageAnswerer previous = std::move(answererSlot());
    answererSlot() = std::move(answerer);
    return previous;
}

MessageAnswer showMessage(const MessageRequest& request)
{
    // The answerer is copied under the lock and called after the lock is released. That lets an
    // answerer call setMessageAnswerer or showMessage itself without deadlocking on the mutex.
    MessageAnswerer answerer;
    {
        std::lock_guard lock(answererMutex());
        answerer = answererSlot();
    }
    if (!answerer)
        return showRealMessageBox(request);
    return answerer(request);
}

void showInformation(const QString& title, const QString& text, QWidget* parent)
{
    showMessage({MessageKind::Information, title, text, parent});
}

void showWarning(const QString& title, const QString& text, QWidget* parent)
{
    showMessage({MessageKind::Warning, title, text, parent});
}

void showError(const QString& title, const QString& text, QWidget* parent)
{
    showMessage({MessageKind::Error, title, text, parent});
}

bool askYesNo(const QString& title, const QString& text, QWidget* parent)
{
    return showMessage({MessageKind::Question, title, text, parent}) == MessageAnswer::Yes;
}

bool askRetryCancel(const QString& title, const QString& text, QWidget* parent)
{
    return showMessage({MessageKind::RetryCancel, title, text, parent}) == MessageAnswer::Retry;
}

// ---- MessageRecorder

MessageRecorder::MessageRecorder(MessageAnswer fallback) : fallback_(fallback)
{
    // The installed function captures this, so it must be replaced, as the destructor does, before
    // the recorder goes away.
    previous_ = setMessageAnswerer([this](const MessageRequest& request) { return answer(request); });
}

MessageRecorder::~MessageRecorder()
{
    setMessageAnswerer(std::move(previous_));
}

void MessageRecorder::queueAnswer(MessageAnswer answer)
{
    std::lock_guard lock(mutex_);
    queued_.push_back(answer);
}

void MessageRecorder::setFallback(MessageAnswer answer)
{
    std::lock_guard lock(mutex_);
    fallback_ = answer;
}

void MessageRecorder::onMessage(std::function<void(const Record&)> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<MessageRecorder::Record> MessageRecorder::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::size_t MessageRecorder::count() const
{
    std::lock_guard lock(mutex_);
    return records_.size();
}

// Clears records and queued answers only; the fallback and the hook stay as they are.
void MessageRecorder::clear()
{
    std::lock_guard lock(mutex_);
    records_.clear();
    queued_.clear();
}

MessageAnswer MessageRecorder::answer(const MessageRequest& request)
{
    Record record{request.kind, request.title, request.text, request.parent, request.informationIcon};
    std::function<void(const Record&)> hook;
    // Answers are taken first in, first out. For example, after queueAnswer(Yes) and then
    // queueAnswer(No), the first message gets Yes, the second gets No, and every later one gets
    // fallback_.
    MessageAnswer given;
    {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
        hook = hook_;
        if (!queued_.empty()) {
            given = queued_.front();
            queued_.pop_front();
        } else {
            given = fallback_;
        }
    }
    // The hook runs on its own copy after the lock is released, so it may call records(), count()
    // or queueAnswer without deadlocking.
    if (hook)
        hook(record);
    return given;
}

} // namespace quillo::platform
