#pragma once

// A SQL Server product version, 8.00 (2000) to 16.0 (2022), and everything that follows from it:
// the TDS version and program version of LOGINACK, the PRELOGIN VERSION option, @@VERSION,
// SERVERPROPERTY values and which features the version has. Sources: docs/stand-in-facts.md.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace standin {

class ProductVersion {
  public:
    // "16.0.1000.6", "10.50.6000.34", "8.00.2039"; "10.50" alone names that version's usual
    // build. Nothing (and `error` says why) for text that is not a known major.minor.
    static std::optional<ProductVersion> parse(const std::string& text, std::string& error);
    static ProductVersion current(); // 16.0.1000.6, the default server

    const std::string& text() const { return text_; } // as the server writes it
    int major() const { return parts_[0]; }
    int minor() const { return parts_[1]; }
    int build() const { return parts_[2]; }

    // The TDS version this server speaks at most (for token layouts), and the bytes it writes
    // into LOGINACK for the version agreed with a client (SQL Server 2000 RTM answers 7.1 as
    // 07 01 00 00, its service packs as 71 00 00 01).
    uint32_t tdsVersion() const;
    uint32_t loginAckTdsVersion(uint32_t agreed) const;
    std::array<uint8_t, 4> programVersion() const;  // LOGINACK: major, minor, build high, low
    std::array<uint8_t, 6> preloginVersion() const; // its own version, sub-build 0

    std::string versionText() const;  // @@VERSION, exactly as the build prints it
    std::string productLevel() const; // SERVERPROPERTY('ProductLevel'): RTM, SP3, ...
    std::string edition() const;      // SERVERPROPERTY('Edition')
    int engineEdition() const;        // SERVERPROPERTY('EngineEdition')

    bool hasDboption() const { return major() < 11; }           // removed in SQL Server 2012
    bool hasDynamicViews() const { return major() >= 9; }       // sys.dm_exec_*, sys schema
    bool sessionsHaveDatabase() const { return major() >= 11; } // dm_exec_sessions.database_id
    bool sessionsHaveNtNames() const { return major() >= 10; }  // nt_domain, nt_user_name
    // DATABASEPROPERTYEX(..., 'LastGoodCheckDbTime'): 2016 SP2, 2017 CU9, 2019 and later.
    bool hasLastGoodCheckDbTime() const {
        return major() >= 15 || (major() == 14 && build() >= 3030) ||
               (major() == 13 && build() >= 5026);
    }
    bool encryptsLoginByDefault() const { return major() >= 9; }

    struct Build; // one known build's @@VERSION parts, in the .cpp

  private:
    ProductVersion() = default;
    const Build& closestBuild() const;

    std::string text_;
    std::array<int, 4> parts_{0, 0, 0, 0};
};

} // namespace standin
