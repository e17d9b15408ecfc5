#pragma once
// "차단사이트" and "허용사이트": the parent's personal block list (bs.dat, rows of Flag 1) and
// personal allow list (ws.dat, Flag 2). The dialog edits a plain list box; "저장" writes the list
// (only when it changed) and marks the site lists as changed; "취소" and the close box leave the
// list as it was.
#include <QDialog>

#include <string>

class QLineEdit;
class QListWidget;

namespace quillo::ui {
class TNWButton;
}
namespace vorlan {
class VorlanFilter;
}

namespace quillo::manager {

class ManagerContext;

class SiteListForm : public QDialog {
    Q_OBJECT

public:
    enum class Kind { Block, Allow };
    static constexpr int kTextLength = 80;

    SiteListForm(ManagerContext& context, Kind kind, QWidget* parent = nullptr);
    ~SiteListForm() override;

    // The buttons' actions and the list box's click.
    void Input();   // "추가"
    void Update();  // "수정"
    void Delete();  // "삭제"
    void Save();    // "저장"
    void ListClicked();

    QLineEdit* SiteBox() const { return tbSite_; }
    QListWidget* SiteList() const { return lbSites_; }
    ui::TNWButton* UpdateButton() const { return cmdUpdate_; }
    ui::TNWButton* DeleteButton() const { return cmdDelete_; }

private:
    // True when the text is refused (a message was shown).
    bool CheckSiteText(const QString& text);

    ManagerContext& context_;
    Kind kind_;
    vorlan::VorlanFilter& list_;
    QLineEdit* tbSite_ = nullptr;
    QListWidget* lbSites_ = nullptr;
    ui::TNWButton* cmdUpdate_ = nullptr;
    ui::TNWButton* cmdDelete_ = nullptr;
};

} // namespace quillo::manager
