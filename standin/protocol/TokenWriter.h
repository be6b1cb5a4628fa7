#pragma once

// Builds the server's token stream for one reply, in the layout of the negotiated TDS
// version, into one growing buffer; packetize() then cuts it into packets in one pass.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

namespace token {
constexpr uint8_t ColMetadata = 0x81;
constexpr uint8_t ReturnStatus = 0x79;
constexpr uint8_t ReturnValue = 0xAC;
constexpr uint8_t Error = 0xAA;
constexpr uint8_t Info = 0xAB;
constexpr uint8_t LoginAck = 0xAD;
constexpr uint8_t Row = 0xD1;
constexpr uint8_t EnvChange = 0xE3;
constexpr uint8_t Sspi = 0xED;
constexpr uint8_t Done = 0xFD;
constexpr uint8_t DoneProc = 0xFE;
constexpr uint8_t DoneInProc = 0xFF;
} // namespace token

namespace done {
constexpr uint16_t Final = 0x00;
constexpr uint16_t More = 0x01;
constexpr uint16_t Error = 0x02;
constexpr uint16_t Count = 0x10;
constexpr uint16_t Attention = 0x20;
} // namespace done

// The statement kind a DONE token names.
namespace curcmd {
constexpr uint16_t Select = 0xC1;
constexpr uint16_t Execute = 0xE0;
constexpr uint16_t Attention = 0xFD; // what a real server's attention acknowledgement carries
} // namespace curcmd

using Collation = std::array<uint8_t, 5>;

// One message as the server raises it; severity 10 and below travel as INFO with class 0.
struct ServerMessage {
    int32_t number = 0;
    uint8_t severity = 10;
    uint8_t state = 1;
    std::string text;
    std::string procName;
    int32_t line = 1;
};

enum class ColumnType {
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Bit,
    Real,
    NVarChar,
    NChar, // fixed length: values are padded with blanks to maxBytes
    VarChar,
    VarBinary,
    DateTime,
    Variant
};

struct Column {
    std::string name;
    ColumnType type = ColumnType::Int;
    uint16_t maxBytes = 0; // character types and varbinary
    bool nullable = true;
};

class TokenWriter {
  public:
    TokenWriter(uint32_t tdsVersion, Collation collation, std::string serverName);

    void message(const ServerMessage& m);
    void envChange(uint8_t type, std::string_view newValue, std::string_view oldValue);
    void envChangeCollation();
    // What a TDS 7.0 login learns instead of the collation, which 7.0 does not know: the
    // character set by name, then the collation's locale and comparison style in decimal
    // (ENVCHANGE 3, 5 and 6).
    void envChangeCharset(std::string_view charset);
    void loginAck(uint32_t tdsVersion, std::string_view progName, std::array<uint8_t, 4> version);
    // The server's security token of an integrated login; at most 65,535 bytes.
    void sspi(std::string_view token);
    void done(uint8_t tokenType, uint16_t status, uint16_t curCmd, uint64_t rowCount);
    void returnStatus(int32_t value);
    void returnValueInt(uint16_t ordinal, std::string_view name, int32_t value);
    void colMetadata(const std::vector<Column>& columns);

    // Row values, written in the order of the columns announced by colMetadata().
    void beginRow() { buf_.push_back(static_cast<char>(token::Row)); }
    void intValue(int bytes, std::optional<int64_t> value);
    void nvarcharValue(std::optional<std::string_view> utf8);
    void ncharValue(std::optional<std::string_view> utf8, uint16_t maxBytes);
    void bitValue(std::optional<bool> value);
    void realValue(std::optional<float> value);
    void varcharValue(std::optional<std::string_view> latin1);
    void varbinaryValue(std::optional<std::string_view> bytes);
    void datetimeValue(std::optional<std::pair<int32_t, uint32_t>> daysAndTicks);
    void variantNVarChar(std::optional<std::string_view> utf8);

    // Turns the DONE token written at `offset` into the last one of the reply.
    void clearMoreAt(size_t offset) {
        buf_[offset + 1] = static_cast<char>(buf_[offset + 1] & ~done::More);
    }

    const std::string& bytes() const { return buf_; }
    size_t size() const { return buf_.size(); }
    void clear() { buf_.clear(); }

  private:
    void u8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bVarchar(std::string_view utf8);
    void usVarchar(std::string_view utf8);
    bool wide() const { return version_ >= 0x72000000; }

    uint32_t version_;
    Collation collation_;
    std::string serverName_;
    std::string buf_;
};

// Cuts a reply into packets of at most packetSize bytes (header included).
std::string packetize(std::string_view payload, uint8_t type, uint16_t spid, size_t packetSize);
// The same for a part of a message that goes out before the rest is known: packets numbered
// from `firstNumber`, the last one marked end of message only when `endOfMessage`.
std::string packetize(std::string_view payload, uint8_t type, uint16_t spid, size_t packetSize,
                      size_t firstNumber, bool endOfMessage);

} // namespace standin
