#include "window/HistoryDialog.h"

#include "window/ChineseFileColumns.h"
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

std::vector<int> HistoryDialog::rowsToExport() const {
    std::vector<int> rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows())
        rows.push_back(proxy_->mapToSource(i).row());
    // Ctrl+End and the arrows with Ctrl move the current row without selecting it: the run
    // the operator is looking at is the one meant.
    const QModelIndex current = view_->selectionModel()->currentIndex();
    if (rows.empty() && current.isValid())
        rows.push_back(proxy_->mapToSource(current).row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool HistoryDialog::exportSelected(const QString& path, QString* why) const {
    const std::vector<int> rows = rowsToExport();
    if (rows.empty()) {
        if (why)
            *why = texts::HistoryNothingChosen;
        return false;
    }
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
    if (rowsToExport().empty()) {
        QMessageBox::information(this, texts::PromptCaption, texts::HistoryNothingChosen);
        return;
    }
    QFileDialog dialog(this, texts::HistoryExportCaption,
                       QStringLiteral("repair-history-export.jsonl"),
                       QStringLiteral("JSON Lines (*.jsonl)"));
    dialog.setObjectName(QStringLiteral("exportFile"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt's own dialog leaves the folders' type and the dates in English.
    dialog.setProxyModel(new ChineseFileColumns(&dialog));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    QString why;
    if (!exportSelected(path, &why))
        QMessageBox::warning(this, texts::PromptCaption, texts::HistoryExportFailed.arg(why));
}

} // namespace window
