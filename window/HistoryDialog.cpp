#include "window/HistoryDialog.h"

#include "window/HistoryModel.h"
#include "window/Texts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace window {

namespace {

// Keeps the runs of the chosen kind whose server or database holds the typed text.
class ServerOrDatabaseFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setText(const QString& text) {
        text_ = text.trimmed();
        invalidateFilter();
    }
    void setKind(std::optional<operations::RepairHistory::Kind> kind) {
        kind_ = kind;
        invalidateFilter();
    }

  protected:
    bool filterAcceptsRow(int row, const QModelIndex&) const override {
        const auto* m = static_cast<const HistoryModel*>(sourceModel());
        if (kind_ && m->kind(row) != *kind_)
            return false;
        if (text_.isEmpty())
            return true;
        return m->server(row).contains(text_, Qt::CaseInsensitive) ||
               m->database(row).contains(text_, Qt::CaseInsensitive);
    }

  private:
    QString text_;
    std::optional<operations::RepairHistory::Kind> kind_;
};

} // namespace

HistoryDialog::HistoryDialog(const QString& historyPath, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HistoryDialog"));
    setWindowTitle(texts::HistoryTitle);
    resize(760, 520);
    model_ = new HistoryModel(this);
    model_->load(historyPath);
    auto* proxy = new ServerOrDatabaseFilter(this);
    proxy_ = proxy;
    proxy_->setSourceModel(model_);

    auto* layout = new QVBoxLayout(this);
    auto* filterRow = new QHBoxLayout;
    auto* filterLabel = new QLabel(texts::HistoryFilterLabel, this);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setClearButtonEnabled(true);
    filterLabel->setBuddy(filter_);
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(filter_);
    auto* kindLabel = new QLabel(texts::HistoryKindLabel, this);
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("kind"));
    kind_->addItems({texts::HistoryKindAll, texts::HistoryKindRepair, texts::HistoryKindCheck});
    kindLabel->setBuddy(kind_);
    filterRow->addWidget(kindLabel);
    filterRow->addWidget(kind_);
    layout->addLayout(filterRow);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    view_ = new QTableView(splitter);
    view_->setObjectName(QStringLiteral("runs"));
    view_->setModel(proxy_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->verticalHeader()->hide();
    // Fixed row heights: no row is measured, whatever the number of runs.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setColumnWidth(HistoryModel::Time, 150);
    view_->setColumnWidth(HistoryModel::Kind, 50);
    view_->setColumnWidth(HistoryModel::Server, 180);
    view_->setColumnWidth(HistoryModel::Database, 160);
    details_ = new QPlainTextEdit(splitter);
    details_->setObjectName(QStringLiteral("details"));
    details_->setReadOnly(true);
    layout->addWidget(splitter, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* exportButton =
        buttons->addButton(texts::HistoryExportButton, QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);

    connect(filter_, &QLineEdit::textChanged, this,
            [proxy](const QString& text) { proxy->setText(text); });
    connect(kind_, &QComboBox::currentIndexChanged, this, [proxy](int index) {
        using Kind = operations::RepairHistory::Kind;
        proxy->setKind(index == 1   ? std::optional<Kind>(Kind::Repair)
                       : index == 2 ? std::optional<Kind>(Kind::Check)
                                    : std::nullopt);
    });
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                details_->setPlainText(current.isValid()
                                           ? model_->details(proxy_->mapToSource(current).row())
                                           : QString());
            });
    connect(exportButton, &QPushButton::clicked, this, &HistoryDialog::exportAsked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    view_->scrollToBottom(); // the latest runs
}

bool HistoryDialog::exportSelected(const QString& path, QString* why) const {
    std::vector<int> rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows())
        rows.push_back(proxy_->mapToSource(i).row());
    std::sort(rows.begin(), rows.end());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    // Like the history itself: the owner's alone.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    for (int row : rows)
        file.write(model_->lines(row));
    if (!file.flush()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

void HistoryDialog::exportAsked() {
    if (!view_->selectionModel()->hasSelection())
        return;
    const QString path = QFileDialog::getSaveFileName(this, texts::HistoryExportCaption,
                                                      QStringLiteral("repair-history-export.jsonl"),
                                                      QStringLiteral("JSON Lines (*.jsonl)"));
    if (path.isEmpty())
        return;
    QString why;
    if (!exportSelected(path, &why))
        QMessageBox::warning(this, texts::PromptCaption, texts::HistoryExportFailed.arg(why));
}

} // namespace window
