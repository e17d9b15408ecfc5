#pragma once
// "웹 접속 기록": the visit logs of the data folder by day (newest first), the address heads of
// the chosen day with their verdict, and the counts of blocked, passed and plain visits. It only
// reads.
#include <QDialog>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillo::manager {

class ManagerContext;

class WebLogForm : public QDialog {
    Q_OBJECT

public:
    explicit WebLogForm(ManagerContext& context, QWidget* parent = nullptr);

    // Shows the day of a tree node (the root shows nothing).
    void ShowNode(QTreeWidgetItem* node);

    QTreeWidget* DayTree() const { return logTree_; }
    QTreeWidget* VisitList() const { return logList_; }
    QLabel* BlockCount() const { return lbBlockCount_; }
    QLabel* PassCount() const { return lbPassCount_; }
    QLabel* NormalCount() const { return lbNormalCount_; }

private:
    ManagerContext& context_;
    QTreeWidget* logTree_ = nullptr;
    QTreeWidget* logList_ = nullptr;
    QLabel* lbBlockCount_ = nullptr;
    QLabel* lbPassCount_ = nullptr;
    QLabel* lbNormalCount_ = nullptr;
};

} // namespace quillo::manager
