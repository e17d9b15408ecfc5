#pragma once
// The family's message boxes: information, warning, error, yes/no questions and retry/cancel
// questions, each with a title and a text.
//
// Every window of the family shows its message boxes through this one interface. A process-wide
// answerer decides what happens: the default one shows a real modal QMessageBox in the family's look
// (background RGB 206, 228, 255, font "굴림" 9 points, Korean button captions "확인", "예", "아니요");
// tests put a MessageRecorder in its place, which records each box and answers it at once.
//
// Boxes are shown from the GUI thread. Without a QApplication the default answerer shows nothing and
// answers as a closed box would: Ok for a notice, No for a question, Cancel for a retry question.
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class QMessageBox;
class QWidget;

namespace quillo::platform {

enum class MessageKind {
    Information,
    Warning, // an information box under the exclamation icon
    Error,
    Question,    // "예" / "아니요"
    RetryCancel, // an information box with "다시 시도" / "취소"
};
enum class MessageAnswer { Ok, Yes, No, Retry, Cancel };

struct MessageRequest {
    MessageKind kind = MessageKind::Information;
    QString title;
    QString text;
    QWidget* parent = nullptr; // the window the box belongs to (may be null)
    // A question under the information icon in place of the question mark.
    bool informationIcon = false;
};

using MessageAnswerer = std::function<MessageAnswer(const MessageRequest&)>;

// Shows a box through the answerer in force and gives its answer.
MessageAnswer showMessage(const MessageRequest& request);
// An information box ("확인"). Returns when it was closed.
void showInformation(const QString& title, const QString& text, QWidget* parent = nullptr);
// A warning box ("확인", the exclamation icon): an entry that was refused.
void showWarning(const QString& title, const QString& text, QWidget* parent = nullptr);
// An error box ("확인").
void showError(const QString& title, const QString& text, QWidget* parent = nullptr);
// A question with "예" and "아니요": true for yes. Closing the box counts as no.
bool askYesNo(const QString& title, const QString& text, QWidget* parent = nullptr);
// An information box with "다시 시도" and "취소": true for retry. Closing the box counts as cancel.
bool askRetryCancel(const QString& title, const QString& text, QWidget* parent = nullptr);

// Puts an answerer in force for the whole process and gives back the one it replaced. An empty
// answerer puts the default in force.
MessageAnswerer setMessageAnswerer(MessageAnswerer answerer);
// The default answerer: a real QMessageBox, modal, in the family's look.
MessageAnswer showRealMessageBox(const MessageRequest& request);
// The box the default answerer shows, built but not shown (for a caller that wants to adjust it).
// The caller owns the box.
QMessageBox* makeFamilyMessageBox(const MessageRequest& request);

// A test's answerer: while it lives it answers every box, records the kind, title and text, and
// gives the queued answers in order (then the fallback answer). Its end puts back the answerer it
// replaced. It is not for nesting across threads.
class MessageRecorder {
public:
    struct Record {
        MessageKind kind;
        QString title;
        QString text;
        QWidget* parent;
        bool informationIcon;
    };

    explicit MessageRecorder(MessageAnswer fallback = MessageAnswer::Ok);
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    // The answers of the next boxes, in order (a notice's answer is taken as given).
    void queueAnswer(MessageAnswer answer);
    void setFallback(MessageAnswer answer);
    // Runs at each box, after it was recorded and before its answer is given (a test may look at
    // the window behind the box, as a user would see it).
    void onMessage(std::function<void(const Record&)> hook);

    std::vector<Record> records() const;
    std::size_t count() const;
    void clear();

private:
    MessageAnswer answer(const MessageRequest& request);

    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::deque<MessageAnswer> queued_;
    MessageAnswer fallback_;
    std::function<void(const Record&)> hook_;
    MessageAnswerer previous_;
};

} // namespace quillo::platform
