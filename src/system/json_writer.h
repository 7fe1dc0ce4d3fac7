#pragma once
// JSON text written directly, for the records whose text is made often (the catalog file is
// rewritten whole on every change). Pretty: two blanks per level, ": " after keys, one element
// or key a line, no final line break; compact: no white space at all. Texts that are not valid
// UTF-8 are written with U+FFFD in place of the bad bytes, so writing never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

enum class JsonForm { Pretty, Compact };

class JsonWriter {
  public:
    JsonWriter(std::string& out, JsonForm form) : out_(out), pretty_(form == JsonForm::Pretty) {}

    // An object or array: begin('{') … end('}'); each member starts with key(), each array
    // element with element().
    void begin(char bracket);
    void end(char bracket);
    void element();
    void key(std::string_view name);

    void text(std::string_view value);
    void optional_text(const std::optional<std::string>& value);
    void number(uint64_t value);
    void boolean(bool value);
    void null();
    // A value that is already JSON text.
    void raw(std::string_view json);

  private:
    void new_line();

    std::string& out_;
    bool pretty_;
    size_t depth_ = 0;
    bool first_ = true;
};

}  // namespace kestrova
