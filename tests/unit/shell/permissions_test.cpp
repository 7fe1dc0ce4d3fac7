// The window permission table and the opener scope.

#include <gtest/gtest.h>

#include <set>

#include "manifest/permissions.h"

namespace kestrova {
namespace {

// The set drops repeats, so its size equals the table's only when no identifier occurs twice. The
// two totals are exact: adding or removing a row or a grant must be matched here, which keeps a
// widened permission from going unnoticed.
TEST(PermissionTable, HoldsEveryIdentifierOnceWithAllItsGrants) {
    const auto& table = permission_table();
    std::set<std::string_view> identifiers;
    size_t grants = 0;
    for (const auto& entry : table) {
        EXPECT_TRUE(entry.identifier.starts_with("plugin:")) << entry.identifier;
        identifiers.insert(entry.identifier);
        grants += entry.grants.size();
        // The updater group has no row at all, so its calls are refused for want of an entry and
        // not by a special rule.
        EXPECT_FALSE(entry.identifier.starts_with("plugin:updater")) << entry.identifier;
    }
    EXPECT_EQ(identifiers.size(), table.size());
    EXPECT_EQ(table.size(), 104u);
    EXPECT_EQ(grants, 290u);
}

// One question to the table: the call, the label of the window making it, and the expected answer.
struct CallCase {
    const char* identifier;
    const char* label;
    bool allowed;
};

// Identifier and label must both match in full. A label that differs by case or by a trailing
// space is refused, and so is an identifier one letter short or one digit long. A grant to one
// window says nothing about another: start_dragging is open to "main" and "video-bar" but not to
// the overlay.
TEST(PermissionTable, GrantsEachWindowOnlyItsCalls) {
    const CallCase cases[] = {
        // The overlay listens, but cannot show, hide or focus itself.
        {"plugin:event|listen", "region-selector-primary", true},
        {"plugin:window|show", "region-selector-primary", false},
        {"plugin:window|hide", "region-selector-primary", false},
        {"plugin:window|set_focus", "region-selector-primary", false},
        // The bar drags, but does not minimize or hide.
        {"plugin:window|start_dragging", "video-bar", true},
        {"plugin:event|listen", "video-bar", true},
        {"plugin:window|minimize", "video-bar", false},
        {"plugin:window|hide", "video-bar", false},
        // The frame gets nothing.
        {"plugin:event|listen", "video-frame", false},
        {"plugin:app|version", "video-frame", false},
        // The main window's own calls.
        {"plugin:window|minimize", "main", true},
        {"plugin:window|toggle_maximize", "main", true},
        {"plugin:window|internal_toggle_maximize", "main", true},
        {"plugin:window|internal_toggle_maximize", "video-bar", true},
        {"plugin:window|start_dragging", "main", true},
        {"plugin:window|start_dragging", "region-selector-primary", false},
        {"plugin:opener|open_url", "main", true},
        {"plugin:opener|open_url", "video-bar", false},
        {"plugin:dialog|open", "main", true},
        {"plugin:app|version", "main", true},
        // Never granted: close, set_size, the updater group, unknown labels and prefixes.
        {"plugin:window|close", "main", false},
        {"plugin:window|set_size", "main", false},
        {"plugin:window|set_size", "video-bar", false},
        {"plugin:updater|check", "main", false},
        {"plugin:app|version", "Main", false},
        {"plugin:app|version", "main ", false},
        {"plugin:app|version", "", false},
        {"plugin:app|versio", "main", false},
        {"plugin:app|version2", "main", false},
    };
    for (const auto& c : cases) {
        // The cases share one line, so the message names the call and the window; EXPECT lets the
        // remaining cases run after a failure.
        EXPECT_EQ(shell_call_allowed(c.identifier, c.label), c.allowed)
            << c.identifier << " from " << c.label;
    }
}

// The text must begin with one of the accepted schemes. Nothing is trimmed first, so a leading
// space is enough to refuse an otherwise good address, and a bare path or empty text has no scheme
// to match.
TEST(OpenerScope, AllowsMailPhoneAndWebAddressesOnly) {
    EXPECT_TRUE(opener_url_allowed("https://kestrova.app/s/abc"));
    EXPECT_TRUE(opener_url_allowed("http://example.org"));
    EXPECT_TRUE(opener_url_allowed("mailto:team@kestrova.app"));
    EXPECT_TRUE(opener_url_allowed("tel:+123"));
    EXPECT_FALSE(opener_url_allowed("file:///etc/passwd"));
    EXPECT_FALSE(opener_url_allowed("javascript:alert(1)"));
    EXPECT_FALSE(opener_url_allowed("/usr/bin/xterm"));
    EXPECT_FALSE(opener_url_allowed(""));
    EXPECT_FALSE(opener_url_allowed(" https://x"));
}

// Only the presence of both names is checked, so the wording around them can change freely.
TEST(PermissionTable, RefusalNamesTheCallAndTheWindow) {
    const auto text = shell_call_refusal("plugin:window|hide", "video-bar");
    EXPECT_NE(text.find("plugin:window|hide"), std::string::npos);
    EXPECT_NE(text.find("video-bar"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
