#pragma once
// "허용사이트추가": the parent adds a site (offered in PassUrl) to the personal allow list that the
// running manager holds, after typing the manager password (letter case counts). The row reaches
// ws.dat when the manager ends.
#include <QWidget>

class QLineEdit;

namespace quillo::manager {

class ManagerContext;

class AddPassUrlForm : public QWidget {
    Q_OBJECT

public:
    explicit AddPassUrlForm(ManagerContext& context, QWidget* parent = nullptr);

    // Loading: the site from PassUrl, an empty password box.
    void Load();
    // "추가하기" and "취소".
    void AddSite();

    QLineEdit* SiteBox() const { return tbSite_; }
    QLineEdit* PasswordBox() const { return tbPassword_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ManagerContext& context_;
    QLineEdit* tbSite_ = nullptr;
    QLineEdit* tbPassword_ = nullptr;
};

} // namespace quillo::manager
