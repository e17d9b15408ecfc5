#pragma once
// "Quillo 허용 사이트": the recommended sites (webwhite.dat) with a check box each; "저장후닫기"
// writes the switches (Count 0 on, 1 off) when they changed and marks the site lists as changed.
#include <QDialog>

class QTreeWidget;

namespace quillo::manager {

class ManagerContext;

class QuilloPassForm : public QDialog {
    Q_OBJECT

public:
    explicit QuilloPassForm(ManagerContext& context, QWidget* parent = nullptr);

    void AllowAll();   // "모두허용"
    void ReleaseAll(); // "모두해제"
    void SaveAndClose(); // "저장후닫기"

    QTreeWidget* SiteView() const { return lvWhiteSite_; }

private:
    void tickAll(bool on);

    ManagerContext& context_;
    QTreeWidget* lvWhiteSite_ = nullptr;
};

} // namespace quillo::manager
