/*
 * Builds the visit-log viewer: a head with three counters, a day tree on the left, a visit list on
 * the right and a "닫기" button that accepts. The constructor lists the data folder's log file
 * names, adds one tree child per name with the file name under kKeyRole, and shows the first child
 * at once. ShowNode loads the chosen file into the shared visit-log list of context_, adds one row
 * per entry, and sets the three counters from the entries' flags. A click on any tree node goes to
 * ShowNode.
 */
#include "WebLogForm.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {

constexpr int kWidth = 615; // "BIGHEAD"
constexpr int kHeadHeight = 81;
constexpr int kHeight = 470;
// Only day nodes get this data; the root has none, so its key reads as an empty string.
constexpr int kKeyRole = Qt::UserRole; // a day node's file name

// The verdicts of a visit-log row.
constexpr std::uint8_t kNotListed = 0;
constexpr std::uint8_t kAllowedByList = 1;
constexpr std::uint8_t kBlocked = 2;

// "log(yyyymmdd).dat" as "yyyy년mm월dd일" (characters 5 to 12 of the name).
QString dayText(const QString& name)
{
    // The fixed offsets rely on the "log(" prefix and eight characters after it; the constructor
    // checks the prefix, the suffix and the length, not that those characters are digits.
    return name.mid(4, 4) + QStringLiteral("년") + name.mid(8, 2) + QStringLiteral("월") + name.mid(10, 2) +
           QStringLiteral("일");
}

} // namespace

WebLogForm::WebLogForm(ManagerContext& context, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context)
{
    kit::frame(*this, QStringLiteral("WebLogForm"), QStringLiteral("웹 접속 기록"), QSize(kWidth, kHeight));

    QLabel* head = kit::pictureBox(this, QStringLiteral("pbHead"), context_.pictures().GetPicture(QStringLiteral("BIGHEAD")),
                                   QRect(0, 0, kWidth, kHeadHeight));
    kit::label(head, QStringLiteral("최근 1 주일 사이에 접속한 기록입니다."), QRect(18, 14, 360, 18), ui::headingFont(),
               ui::headingColour());
    // Each entry ties a caption to the member that receives its number label, so the loop below
    // fills lbBlockCount_, lbPassCount_ and lbNormalCount_.
    const struct {
        const char* caption;
        const char* name;
        QLabel** number;
    } counters[] = {{"차단사이트 : ", "lbBlockCount", &lbBlockCount_},
                    {"통과사이트 : ", "lbPassCount", &lbPassCount_},
                    {"정상사이트 :", "lbNormalCount", &lbNormalCount_}};
    int x = 18;
    for (const auto& c : counters) {
        kit::label(head, QString::fromUtf8(c.caption), QRect(x, 44, 72, 16));
        *c.number = kit::label(head, QStringLiteral("0"), QRect(x + 72, 44, 40, 16), ui::familyFont(9, true), kit::countColour());
        (*c.number)->setObjectName(QString::fromLatin1(c.name));
        // 72 for the caption, 40 for the number and a 12 gap: the counters start at x 18, 142 and
        // 266.
        x += 124;
    }

    const int top = kHeadHeight + 10;
    // Leaves 50 below the lists for the close button row.
    const int listHeight = kHeight - top - 50;
    logTree_ = new QTreeWidget(this);
    logTree_->setObjectName(QStringLiteral("LogTree"));
    logTree_->setFont(ui::familyFont());
    logTree_->setHeaderHidden(true);
    logTree_->setGeometry(12, top, 176, listHeight);
    logList_ = new QTreeWidget(this);
    logList_->setObjectName(QStringLiteral("LogListView"));
    logList_->setFont(ui::familyFont());
    logList_->setRootIsDecorated(false);
    logList_->setHeaderLabels({QStringLiteral("사이트"), QStringLiteral("차단여부")});
    logList_->setGeometry(196, top, kWidth - 208, listHeight);
    logList_->header()->resizeSection(0, 300);

    auto* close = kit::button(this, QStringLiteral("cmdClose"), QStringLiteral("닫기"), ui::ButtonFace::Middle,
                              QPoint(kWidth - 88 - 14, kHeight - 25 - 12));
    connect(close, &ui::TNWButton::Click, this, &QDialog::accept);

    // The days: every "log(*).dat" of the data folder, newest first.
    const QIcon dayIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    auto* root = new QTreeWidgetItem(logTree_, {QStringLiteral("웹접속일자")});
    QFont bold = ui::familyFont(9, true);
    root->setFont(0, bold);
    root->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    std::vector<QString> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(context_.dataFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const QString name = QString::fromStdString(it->path().filename().string());
        // 17 is the shortest full name: "log(" is 4 characters, the day 8 and ").dat" 5.
        if (name.startsWith(QStringLiteral("log(")) && name.endsWith(QStringLiteral(").dat")) && name.size() >= 17)
            names.push_back(name);
    }
    // Descending text order; with a fixed-width yyyymmdd part, text order is day order, so the
    // newest day comes first.
    std::sort(names.begin(), names.end(), std::greater<>());
    for (const QString& name : names) {
        auto* day = new QTreeWidgetItem(root, {dayText(name)});
        day->setData(0, kKeyRole, name);
        day->setIcon(0, dayIcon);
    }
    root->setExpanded(true);
    connect(logTree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { ShowNode(node); });
    // With no day files nothing is shown and the counters keep their "0".
    if (root->childCount() > 0) {
        logTree_->setCurrentItem(root->child(0));
        ShowNode(root->child(0));
    }
}

void WebLogForm::ShowNode(QTreeWidgetItem* node)
{
    logList_->clear();
    int blocked = 0, passed = 0, normal = 0;
    const QString key = node ? node->data(0, kKeyRole).toString() : QString();
    vorlan::VorlanFilter& log = context_.lists.visitLog;
    // The list in context_ is emptied and refilled from the chosen file, so it keeps only the day
    // last shown.
    log.ClearAll();
    if (!key.isEmpty()) {
        log.InitNerovaData(context_.dataFile(key.toStdString()));
        log.LoadDataFile();
    }
    log.MoveFirst();
    // An empty key (the root) adds no rows, and the counters below become 0.
    while (!key.isEmpty() && log.GetNextData()) {
        auto* item = new QTreeWidgetItem(logList_, {QString::fromStdString(log.Filter_Data)});
        // Flags other than 0, 1 and 2 still get a row, with an empty verdict, and add to no
        // counter.
        switch (log.Filter_Flag) {
        case kNotListed: item->setText(1, QStringLiteral("허용")); ++normal; break;
        case kAllowedByList: item->setText(1, QStringLiteral("허용")); ++passed; break;
        case kBlocked:
            item->setText(1, QStringLiteral("차단"));
            item->setForeground(1, kit::countColour());
            ++blocked;
            break;
        default: break;
        }
    }
    lbBlockCount_->setText(QString::number(blocked));
    lbPassCount_->setText(QString::number(passed));
    lbNormalCount_->setText(QString::number(normal));
}

} // namespace quillo::manager
