#include "system/json_writer.h"

#include <iterator>

#include <fmt/format.h>

#include "system/strict_json.h"

namespace kestrova {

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
    fmt::format_to(std::back_inserter(out_), "{}", value);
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
    if (pretty_) {
        out_ += '\n';
        out_.append(depth_ * 2, ' ');
    }
}

}  // namespace kestrova
