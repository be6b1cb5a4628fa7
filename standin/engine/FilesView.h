#pragma once

// The files of every database with their sizes in 8-KB pages: sys.master_files (SQL Server 2005
// on) or master.dbo.sysaltfiles (SQL Server 2000, a compatibility view of master later). Each
// database has a data file and a log file.

#include "standin/engine/CatalogView.h"

namespace standin {

class FilesView : public CatalogView {
  public:
    enum class Kind { MasterFiles, SysAltFiles };
    FilesView(const ViewContext& context, Kind kind);

    const std::vector<Column>& columns() const override;
    size_t rowCount() const override { return 2 * databases_.size(); }
    SqlValue value(size_t row, size_t column) const override;

  private:
    Kind kind_;
    std::vector<DatabaseFacts> databases_;
    std::string dataDir_;
};

} // namespace standin
