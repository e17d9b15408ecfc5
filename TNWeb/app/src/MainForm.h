#pragma once
// "Quillo 관리자 프로그램": the settings window. A picture strip on the left chooses one of four
// panels (site, spam, results, management); the panels hold the on/off options and open the
// dialogs; "닫기" writes the options, tells the site blocker and the tray agent, and ends the
// manager. The window stays hidden until the parent's password was right. It works on the
// manager's context and tells the manager what the parent asked through its signals.
#include <QMainWindow>

#include <array>

class QButtonGroup;
class QLabel;
class QRadioButton;

namespace quillo::ui {
class TNWButton;
}

namespace quillo::manager {

class ManagerContext;
enum class PluggedDialog;

class MainForm : public QMainWindow {
    Q_OBJECT

public:
    enum Panel { SitePanel = 0, SpamPanel = 1, ResultPanel = 2, ManagerPanel = 3 };

    explicit MainForm(ManagerContext& context, QWidget* parent = nullptr);

    // Fills the window from the store: the site panel, the options, the version labels.
    void InitForm();
    // Writes the options, sends the change messages of the marked kinds, clears the marks.
    void ApplySettings();
    // "닫기": apply, hide, log out, tell the tray agent, end the manager (through the signals).
    void CloseAndApply();
    void ShowPanel(int panel);
    int shownPanel() const { return shown_; }

    void LoadPictures();
    void ReleasePictures();
    void showCentred();

    // The "'다음' 검사하기" menu item.
    void CheckDaumNow();

    // The parts, by their names.
    QRadioButton* option(const char* name) const;
    ui::TNWButton* button(const char* name) const;
    bool applyEnabled() const;

signals:
    // The parent is done: the manager logs out.
    void logoutRequested();
    // "닫기" or the close box: the manager ends.
    void endRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildStrip(QWidget* central);
    void buildSitePanel(QWidget* panel);
    void buildSpamPanel(QWidget* panel);
    void buildResultPanel(QWidget* panel);
    void buildManagerPanel(QWidget* panel);
    void buildMenus();
    void optionPair(QWidget* parent, const char* on, const char* off, const QString& onCaption,
                    const QString& offCaption, const QPoint& at, void (MainForm::*onClick)(bool));
    QLabel* heading(QWidget* panel, const QString& text);
    struct PanelItem {
        QString title;
        QString line;
        const char* name;
        QString caption;
    };
    std::pair<ui::TNWButton*, ui::TNWButton*> twoItemPanel(QWidget* panel, const QString& title,
                                                           const QString& description,
                                                           const std::array<PanelItem, 2>& items);
    int item(QWidget* panel, int top, const QString& title, const QString& line, const char* lineName = nullptr);

    void siteOptionClicked(bool);
    void siteBlockingClicked(bool on);
    void spamOptionClicked(bool on);
    void enableApply() const;
    void openPlugged(PluggedDialog dialog);
    void openPage(const std::string& path, bool withUser = false);

    ManagerContext& context_;
    std::array<QLabel*, 4> panels_{};
    std::array<QLabel*, 4> menus_{};
    QLabel* strip_ = nullptr;
    QWidget* imgPicture_ = nullptr;
    QWidget* passPicture_ = nullptr;
    QLabel* lbProgramVersion_ = nullptr;
    QLabel* lbFilterVersion_ = nullptr;
    ui::TNWButton* cmdApply_ = nullptr;
    int shown_ = SitePanel;
    bool closingByButton_ = false;
};

} // namespace quillo::manager
