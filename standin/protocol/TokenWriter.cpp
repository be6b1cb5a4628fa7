#include "standin/protocol/TokenWriter.h"

#include "standin/base/Text.h"

#include <algorithm>
#include <cstring>

namespace standin {

namespace {

constexpr uint32_t tds71 = 0x71000000;

// A string type's collation. TDS 7.0 has none: its types carry no collation, and the login
// names the character set instead (MS-TDS 2.2.5.1.2; envChangeCharset()).
void appendCollation(std::string& buf, uint32_t version, const Collation& collation) {
    if (version < tds71)
        return;
    for (uint8_t b : collation)
        buf.push_back(static_cast<char>(b));
}

} // namespace

TokenWriter::TokenWriter(uint32_t tdsVersion, Collation collation, std::string serverName)
    : version_(tdsVersion), collation_(collation), serverName_(std::move(serverName)) {}

void TokenWriter::u16(uint16_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
}
void TokenWriter::u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
}
void TokenWriter::u64(uint64_t v) {
    u32(v & 0xFFFFFFFF);
    u32(v >> 32);
}

void TokenWriter::bVarchar(std::string_view utf8) {
    const size_t n = std::min<size_t>(utf16Length(utf8), 255);
    u8(static_cast<uint8_t>(n));
    const size_t start = buf_.size();
    appendUtf16le(buf_, utf8);
    buf_.resize(start + 2 * n);
}

void TokenWriter::usVarchar(std::string_view utf8) {
    const size_t n = std::min<size_t>(utf16Length(utf8), 0xFFFF);
    u16(static_cast<uint16_t>(n));
    const size_t start = buf_.size();
    appendUtf16le(buf_, utf8);
    buf_.resize(start + 2 * n);
}

void TokenWriter::message(const ServerMessage& m) {
    const bool isError = m.severity > 10;
    u8(isError ? token::Error : token::Info);
    const size_t lengthAt = buf_.size();
    u16(0);
    u32(static_cast<uint32_t>(m.number));
    u8(m.state);
    u8(isError ? m.severity : 0);
    usVarchar(m.text);
    bVarchar(serverName_);
    bVarchar(m.procName);
    if (wide())
        u32(static_cast<uint32_t>(m.line));
    else
        u16(static_cast<uint16_t>(m.line));
    const size_t len = buf_.size() - lengthAt - 2;
    buf_[lengthAt] = static_cast<char>(len & 0xFF);
    buf_[lengthAt + 1] = static_cast<char>((len >> 8) & 0xFF);
}

void TokenWriter::envChange(uint8_t type, std::string_view newValue, std::string_view oldValue) {
    u8(token::EnvChange);
    const size_t lengthAt = buf_.size();
    u16(0);
    u8(type);
    bVarchar(newValue);
    bVarchar(oldValue);
    const size_t len = buf_.size() - lengthAt - 2;
    buf_[lengthAt] = static_cast<char>(len & 0xFF);
    buf_[lengthAt + 1] = static_cast<char>(len >> 8);
}

void TokenWriter::envChangeCharset(std::string_view charset) {
    const uint32_t info = collation_[0] | (collation_[1] << 8) | (collation_[2] << 16) |
                          (static_cast<uint32_t>(collation_[3]) << 24);
    const uint32_t lcid = info & 0xFFFFF;
    // The collation's flags (MS-TDS 2.2.5.1.2) as the Windows comparison flags they stand
    // for: ignore case 0x1, accents 0x2, kana type 0x10000, width 0x20000; none for binary.
    const auto flag = [&](int bit) { return (info >> bit) & 1; };
    uint32_t style = 0;
    if (!flag(24) && !flag(25))
        style = flag(20) * 0x1 | flag(21) * 0x2 | flag(22) * 0x10000 | flag(23) * 0x20000;
    envChange(3, charset, "");
    envChange(5, std::to_string(lcid), "");
    envChange(6, std::to_string(style), "");
}

void TokenWriter::envChangeCollation() {
    if (version_ < tds71)
        return;
    u8(token::EnvChange);
    u16(1 + 1 + 5 + 1);
    u8(7);
    u8(5);
    for (uint8_t b : collation_)
        u8(b);
    u8(0);
}

void TokenWriter::loginAck(uint32_t tdsVersion, std::string_view progName,
                           std::array<uint8_t, 4> version) {
    u8(token::LoginAck);
    u16(static_cast<uint16_t>(10 + 2 * utf16Length(progName)));
    u8(1); // T-SQL interface
    // The version goes most significant byte first here, unlike in LOGIN7.
    u8(tdsVersion >> 24);
    u8((tdsVersion >> 16) & 0xFF);
    u8((tdsVersion >> 8) & 0xFF);
    u8(tdsVersion & 0xFF);
    bVarchar(progName);
    for (uint8_t b : version)
        u8(b);
}

void TokenWriter::sspi(std::string_view token) {
    const size_t length = std::min<size_t>(token.size(), 0xFFFF);
    u8(token::Sspi);
    u16(static_cast<uint16_t>(length));
    buf_.append(token.substr(0, length));
}

void TokenWriter::done(uint8_t tokenType, uint16_t status, uint16_t curCmd, uint64_t rowCount) {
    u8(tokenType);
    u16(status);
    u16(curCmd);
    if (wide())
        u64(rowCount);
    else
        u32(static_cast<uint32_t>(rowCount));
}

void TokenWriter::returnStatus(int32_t value) {
    u8(token::ReturnStatus);
    u32(static_cast<uint32_t>(value));
}

void TokenWriter::returnValueInt(uint16_t ordinal, std::string_view name, int32_t value) {
    u8(token::ReturnValue);
    u16(ordinal);
    bVarchar(name);
    u8(0x01); // output parameter
    if (wide())
        u32(0);
    else
        u16(0);
    u16(0x0001);
    u8(0x26);
    u8(4);
    u8(4);
    u32(static_cast<uint32_t>(value));
}

void TokenWriter::colMetadata(const std::vector<Column>& columns) {
    u8(token::ColMetadata);
    u16(static_cast<uint16_t>(columns.size()));
    for (const Column& c : columns) {
        if (wide())
            u32(0);
        else
            u16(0);
        u16(c.nullable ? 0x0001 : 0x0000);
        switch (c.type) {
        case ColumnType::TinyInt:
            u8(0x26), u8(1);
            break;
        case ColumnType::SmallInt:
            u8(0x26), u8(2);
            break;
        case ColumnType::Int:
            u8(0x26), u8(4);
            break;
        case ColumnType::BigInt:
            u8(0x26), u8(8);
            break;
        case ColumnType::Bit:
            u8(0x68), u8(1);
            break;
        case ColumnType::Real:
            u8(0x6D), u8(4);
            break;
        case ColumnType::NChar:
            u8(0xEF), u16(c.maxBytes);
            appendCollation(buf_, version_, collation_);
            break;
        case ColumnType::NVarChar:
            u8(0xE7), u16(c.maxBytes);
            appendCollation(buf_, version_, collation_);
            break;
        case ColumnType::VarChar:
            u8(0xA7), u16(c.maxBytes);
            appendCollation(buf_, version_, collation_);
            break;
        case ColumnType::VarBinary:
            u8(0xA5), u16(c.maxBytes);
            break;
        case ColumnType::DateTime:
            u8(0x6F), u8(8);
            break;
        case ColumnType::Variant:
            u8(0x62), u32(8016);
            break;
        }
        bVarchar(c.name);
    }
}

void TokenWriter::intValue(int bytes, std::optional<int64_t> value) {
    if (!value) {
        u8(0);
        return;
    }
    u8(static_cast<uint8_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        u8(static_cast<uint8_t>((static_cast<uint64_t>(*value) >> (8 * i)) & 0xFF));
}

void TokenWriter::nvarcharValue(std::optional<std::string_view> utf8) {
    if (!utf8) {
        u16(0xFFFF);
        return;
    }
    const size_t lengthAt = buf_.size();
    u16(0);
    appendUtf16le(buf_, *utf8);
    const size_t len = buf_.size() - lengthAt - 2;
    buf_[lengthAt] = static_cast<char>(len & 0xFF);
    buf_[lengthAt + 1] = static_cast<char>(len >> 8);
}

void TokenWriter::ncharValue(std::optional<std::string_view> utf8, uint16_t maxBytes) {
    if (!utf8) {
        u16(0xFFFF);
        return;
    }
    u16(maxBytes);
    const size_t start = buf_.size();
    appendUtf16le(buf_, *utf8);
    buf_.resize(std::min(buf_.size(), start + maxBytes));
    while (buf_.size() < start + maxBytes) {
        buf_.push_back(' ');
        buf_.push_back('\0');
    }
}

void TokenWriter::bitValue(std::optional<bool> value) {
    if (!value) {
        u8(0);
        return;
    }
    u8(1);
    u8(*value ? 1 : 0);
}

void TokenWriter::realValue(std::optional<float> value) {
    if (!value) {
        u8(0);
        return;
    }
    u8(4);
    uint32_t bits = 0;
    std::memcpy(&bits, &*value, sizeof bits);
    u32(bits);
}

void TokenWriter::varcharValue(std::optional<std::string_view> latin1) {
    if (!latin1) {
        u16(0xFFFF);
        return;
    }
    u16(static_cast<uint16_t>(latin1->size()));
    buf_.append(*latin1);
}

void TokenWriter::varbinaryValue(std::optional<std::string_view> bytes) {
    varcharValue(bytes);
}

void TokenWriter::datetimeValue(std::optional<std::pair<int32_t, uint32_t>> daysAndTicks) {
    if (!daysAndTicks) {
        u8(0);
        return;
    }
    u8(8);
    u32(static_cast<uint32_t>(daysAndTicks->first));
    u32(daysAndTicks->second);
}

void TokenWriter::variantNVarChar(std::optional<std::string_view> utf8) {
    if (!utf8) {
        u32(0);
        return;
    }
    std::string data;
    appendUtf16le(data, *utf8);
    u32(static_cast<uint32_t>(2 + 7 + data.size()));
    u8(0xE7); // base type nvarchar
    u8(7);    // property bytes: max length and collation
    u16(256);
    for (uint8_t b : collation_)
        u8(b);
    buf_.append(data);
}

std::string packetize(std::string_view payload, uint8_t type, uint16_t spid, size_t packetSize) {
    return packetize(payload, type, spid, packetSize, 1, true);
}

std::string packetize(std::string_view payload, uint8_t type, uint16_t spid, size_t packetSize,
                      size_t firstNumber, bool endOfMessage) {
    const size_t chunk = packetSize - 8;
    const size_t packets = payload.empty() ? 1 : (payload.size() + chunk - 1) / chunk;
    std::string out;
    out.reserve(payload.size() + packets * 8);
    for (size_t i = 0; i < packets; ++i) {
        const size_t at = i * chunk;
        const size_t n = std::min(chunk, payload.size() - at);
        const size_t len = n + 8;
        out.push_back(static_cast<char>(type));
        out.push_back(static_cast<char>(i + 1 == packets && endOfMessage ? 0x01 : 0x00));
        out.push_back(static_cast<char>(len >> 8));
        out.push_back(static_cast<char>(len & 0xFF));
        out.push_back(static_cast<char>(spid >> 8));
        out.push_back(static_cast<char>(spid & 0xFF));
        out.push_back(static_cast<char>((firstNumber + i) & 0xFF));
        out.push_back(0);
        out.append(payload.substr(at, n));
    }
    return out;
}

} // namespace standin
