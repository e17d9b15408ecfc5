#pragma once
// "Quillo 공지사항": the product server's notice page, shown at log-on. Closing it without
// "오늘 하루 공지 띄우지 않음" ticked keeps the notice to be shown again at the next log-on.
//
// The window is the launcher's last one: it stays after the manager's end until it is closed, and
// writes its choice to the settings store itself.
#include <QTextBrowser>
#include <QWidget>

#include <string>

class QCheckBox;

namespace quillo::manager {

// The notice page's view: the page's HTML as given, links open in the family's browser, and
// nothing is loaded from anywhere (no pictures, no local files).
class NoticeBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit NoticeBrowser(QWidget* parent = nullptr);
    // Shows a page fetched from `address` (links are taken relative to it).
    void ShowPage(const QString& html, const std::string& address);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QUrl base_;
};

class NoticeForm : public QWidget {
    Q_OBJECT

public:
    explicit NoticeForm(QWidget* parent = nullptr);

    // The page's HTML and its address; an empty page shows that the notice could not be fetched.
    void ShowPage(const std::string& html, const std::string& address);

    NoticeBrowser* Browser() const { return browser_; }
    QCheckBox* DontAsk() const { return cbDontAsk_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    NoticeBrowser* browser_ = nullptr;
    QCheckBox* cbDontAsk_ = nullptr;
};

} // namespace quillo::manager
