#include "standin/base/ProductVersion.h"

#include <algorithm>
#include <vector>

namespace standin {

// One build as its @@VERSION prints it: "Microsoft SQL Server <product><label> - <version>
// (<platform>) \n\t<date> \n\t<copyright>\n\t<edition and OS>", with a final line break from
// 2008 R2 on. Texts from captured outputs (docs/stand-in-facts.md, "@@VERSION"); the edition
// lines of 10.50.6000.34 and 11.0.7001.0 were not captured and borrow their neighbours'.
struct ProductVersion::Build {
    const char* version;
    const char* product; // "2008 R2"; SQL Server 2000 has two spaces before its year
    const char* label;   // " (SP3)", " (RTM-CU2) (KB3182270)" or nothing
    const char* platform;
    const char* date;
    const char* copyright;
    const char* edition;
    const char* level;
    bool usual; // the build "major.minor" alone stands for
};

namespace {

using Build = ProductVersion::Build;

const char* const kOldCopyright2000 = "Copyright (c) 1988-2000 Microsoft Corporation";
const char* const kOldCopyright2003 = "Copyright (c) 1988-2003 Microsoft Corporation";
const char* const kOldCopyright2005 = "Copyright (c) 1988-2005 Microsoft Corporation";
const char* const kOldCopyright2008 = "Copyright (c) 1988-2008 Microsoft Corporation";
const char* const kCopyright = "Copyright (c) Microsoft Corporation";

const std::vector<Build>& builds() {
    static const std::vector<Build> table = {
        {"8.00.194", " 2000", "", "Intel X86", "Aug  6 2000 00:57:48", kOldCopyright2000,
         "Standard Edition on Windows NT 5.0 (Build 2195: Service Pack 4)", "RTM", false},
        {"8.00.2039", " 2000", "", "Intel X86", "May  3 2005 23:18:38", kOldCopyright2003,
         "Standard Edition on Windows NT 5.0 (Build 2195: Service Pack 4)", "SP4", true},
        {"9.00.1399.06", "2005", "", "Intel X86", "Oct 14 2005 00:33:37", kOldCopyright2005,
         "Express Edition on Windows NT 5.1 (Build 2600: Service Pack 2)", "RTM", false},
        {"9.00.5000.00", "2005", "", "Intel X86", "Dec 10 2010 10:56:29", kOldCopyright2005,
         "Express Edition on Windows NT 6.0 (Build 6002: Service Pack 2)", "SP4", true},
        {"10.0.1600.22", "2008", " (RTM)", "Intel X86", "Jul  9 2008 14:43:34", kOldCopyright2008,
         "Developer Edition on Windows NT 5.1 <X86> (Build 2600: Service Pack 3)", "RTM", false},
        {"10.0.6000.29", "2008", " (SP4)", "X64", "Sep  3 2014 04:11:34", kOldCopyright2008,
         "Enterprise Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack 1) (VM)",
         "SP4", true},
        {"10.50.1600.1", "2008 R2", " (RTM)", "X64", "Apr  2 2010 15:48:46", kCopyright,
         "Standard Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack 1)", "RTM",
         false},
        {"10.50.6000.34", "2008 R2", " (SP3)", "X64", "Aug 19 2014 12:21:34", kCopyright,
         "Standard Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack 1)", "SP3",
         true},
        {"11.0.2100.60", "2012", "", "X64", "Feb 10 2012 19:39:15", kCopyright,
         "Express Edition (64-bit) on Windows NT 6.2 <X64> (Build 9200: ) (Hypervisor)", "RTM",
         false},
        {"11.0.7001.0", "2012", " (SP4) (KB4018073)", "X64", "Aug 15 2017 10:23:29", kCopyright,
         "Standard Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: ) (Hypervisor)", "SP4",
         true},
        {"12.0.2000.8", "2014", "", "X64", "Feb 20 2014 20:04:26", kCopyright,
         "Express Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: )", "RTM", true},
        {"13.0.1601.5", "2016", " (RTM)", "X64", "Apr 29 2016 23:23:58", kCopyright,
         "Enterprise Edition (64-bit) on Windows Server 2016 Standard 6.3 <X64> (Build 14393: ) "
         "(Hypervisor)",
         "RTM", true},
        {"13.0.2161.3", "2016", " (RTM-CU2) (KB3182270)", "X64", "Sep  7 2016 14:24:16", kCopyright,
         "Standard Edition (64-bit) on Windows Server 2012 R2 Datacenter 6.3 <X64> (Build 9600: ) "
         "(Hypervisor)",
         "RTM", false},
        {"14.0.1000.169", "2017", " (RTM)", "X64", "Aug 22 2017 17:04:49",
         "Copyright (C) 2017 Microsoft Corporation",
         "Standard Edition (64-bit) on Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) "
         "(Hypervisor)",
         "RTM", true},
        {"15.0.2000.5", "2019", " (RTM)", "X64", "Sep 24 2019 13:48:23",
         "Copyright (C) 2019 Microsoft Corporation",
         "Enterprise Edition (64-bit) on Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) "
         "(Hypervisor)",
         "RTM", true},
        {"16.0.1000.6", "2022", " (RTM)", "X64", "Oct  8 2022 05:58:25",
         "Copyright (C) 2022 Microsoft Corporation",
         "Developer Edition (64-bit) on Windows 10 Pro 10.0 <X64> (Build 19044: )", "RTM", true},
    };
    return table;
}

// Numbers separated by dots, two to four of them.
std::optional<std::array<int, 4>> numbers(const std::string& v, std::string& error) {
    std::array<int, 4> parts{0, 0, 0, 0};
    size_t i = 0, k = 0;
    if (v.empty() || v.size() > 16) {
        error = "expected 2 to 4 numbers separated by dots, at most 16 characters";
        return std::nullopt;
    }
    for (;;) {
        size_t j = i;
        int n = 0;
        while (j < v.size() && v[j] >= '0' && v[j] <= '9' && j - i < 6)
            n = n * 10 + (v[j++] - '0');
        if (j == i || k == 4 || (j < v.size() && v[j] != '.')) {
            error = "expected 2 to 4 numbers separated by dots, e.g. 16.0.1000.6";
            return std::nullopt;
        }
        parts[k++] = n;
        if (j == v.size())
            break;
        i = j + 1;
    }
    if (k < 2) {
        error = "a major and a minor version are required, e.g. 10.50";
        return std::nullopt;
    }
    return parts;
}

std::array<int, 4> partsOf(const char* text) {
    std::string ignored;
    return *numbers(text, ignored);
}

} // namespace

std::optional<ProductVersion> ProductVersion::parse(const std::string& text, std::string& error) {
    const auto parts = numbers(text, error);
    if (!parts)
        return std::nullopt;
    const Build* usual = nullptr;
    for (const Build& b : builds()) {
        const auto p = partsOf(b.version);
        if (p[0] == (*parts)[0] && p[1] == (*parts)[1] && b.usual)
            usual = &b;
    }
    if (!usual) {
        error = "known versions are 8.00, 9.00, 10.0, 10.50, 11.0, 12.0, 13.0, 14.0, 15.0 and 16.0";
        return std::nullopt;
    }
    ProductVersion v;
    const bool onlyMajorMinor = std::count(text.begin(), text.end(), '.') == 1;
    v.text_ = onlyMajorMinor ? usual->version : text;
    v.parts_ = onlyMajorMinor ? partsOf(usual->version) : *parts;
    return v;
}

ProductVersion ProductVersion::current() {
    std::string ignored;
    return *parse("16.0.1000.6", ignored);
}

const ProductVersion::Build& ProductVersion::closestBuild() const {
    // The build itself when known; else the highest known build of the same major.minor below
    // it, or the lowest above it.
    const Build* below = nullptr;
    const Build* above = nullptr;
    for (const Build& b : builds()) {
        const auto p = partsOf(b.version);
        if (p[0] != major() || p[1] != minor())
            continue;
        if (p == parts_)
            return b;
        if (p <= parts_)
            below = &b;
        else if (!above)
            above = &b;
    }
    return below ? *below : *above;
}

uint32_t ProductVersion::tdsVersion() const {
    switch (major()) {
    case 8:
        return 0x71000001;
    case 9:
        return 0x72090002;
    case 10:
        return minor() >= 50 ? 0x730B0003 : 0x730A0003;
    default:
        return 0x74000004;
    }
}

uint32_t ProductVersion::loginAckTdsVersion(uint32_t agreed) const {
    // SQL Server 2000 before its first service pack (8.00.384) wrote 7.1 the old way.
    if (major() == 8 && build() < 384 && agreed == 0x71000001)
        return 0x07010000;
    // TDS 7.0's acknowledgement is written the old way too (MS-TDS 2.2.7.14).
    if (agreed < 0x71000000)
        return 0x07000000;
    return agreed;
}

std::array<uint8_t, 4> ProductVersion::programVersion() const {
    return {static_cast<uint8_t>(major()), static_cast<uint8_t>(minor()),
            static_cast<uint8_t>((build() >> 8) & 0xFF), static_cast<uint8_t>(build() & 0xFF)};
}

std::array<uint8_t, 6> ProductVersion::preloginVersion() const {
    return {static_cast<uint8_t>(major()),
            static_cast<uint8_t>(minor()),
            static_cast<uint8_t>((build() >> 8) & 0xFF),
            static_cast<uint8_t>(build() & 0xFF),
            0,
            0};
}

std::string ProductVersion::versionText() const {
    const Build& b = closestBuild();
    std::string text = std::string("Microsoft SQL Server ") + b.product + b.label + " - " + text_ +
                       " (" + b.platform + ") \n\t" + b.date + " \n\t" + b.copyright + "\n\t" +
                       b.edition;
    if (major() > 10 || (major() == 10 && minor() >= 50))
        text += "\n";
    return text;
}

std::string ProductVersion::productLevel() const {
    return closestBuild().level;
}

std::string ProductVersion::edition() const {
    const std::string line = closestBuild().edition;
    return line.substr(0, line.find(" on "));
}

int ProductVersion::engineEdition() const {
    const std::string e = edition();
    if (e.starts_with("Express"))
        return 4;
    if (e.starts_with("Enterprise") || e.starts_with("Developer"))
        return 3;
    return 2;
}

} // namespace standin
