#include "system/json_writer.h"

#include <fmt/format.h>

#include "system/strict_json.h"

namespace kestrova {
namespace {

// A line break and the indentation of up to 32 levels, appended as one piece.
constexpr std::string_view kBreakAndIndent =
    "\n                                                                ";

}  // namespace

void JsonWriter::begin(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
}

void JsonWriter::end(char bracket) {
    --depth_;
    if (!first_) {
        new_line();
    }
    out_ += bracket;
    first_ = false;
}

void JsonWriter::element() {
    if (!first_) {
        out_ += ',';
    }
    new_line();
    first_ = false;
}

void JsonWriter::key(std::string_view name) {
    element();
    text(name);
    out_ += pretty_ ? ": " : ":";
}

void JsonWriter::text(std::string_view value) {
    append_json_string(out_, value);
}

void JsonWriter::optional_text(const std::optional<std::string>& value) {
    if (value) {
        text(*value);
    } else {
        null();
    }
}

void JsonWriter::number(uint64_t value) {
    const fmt::format_int digits(value);
    out_.append(digits.data(), digits.size());
}

void JsonWriter::boolean(bool value) {
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
    out_ += json;
}

void JsonWriter::new_line() {
    if (!pretty_) {
        return;
    }
    const size_t blanks = depth_ * 2;
    if (blanks < kBreakAndIndent.size()) {
        out_.append(kBreakAndIndent.substr(0, 1 + blanks));
        return;
    }
    out_ += '\n';
    out_.append(blanks, ' ');
}

}  // namespace kestrova
