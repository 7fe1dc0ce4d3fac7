/*
 * Turns test steps into JavaScript that PageInspector evaluates inside the page. Presses and
 * typing first wait for their control, then act through the same selector. A failed step is a
 * fatal assertion that leaves only the helper, so callers must check for it themselves.
 */
#include "page_driver.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_on_screen.h"

namespace kestrova::test {

std::string script_text(const std::string& text) {
    return nlohmann::json(text).dump();
}

bool wait_in_page(PageInspector& page, const std::string& condition) {
    // Boolean() turns an element into true and null into false, so a bare querySelector serves as
    // a condition.
    return wait_until([&] { return page.evaluate("Boolean(" + condition + ")") == "true"; });
}

void press_in_page(PageInspector& page, const std::string& selector) {
    const std::string control = "document.querySelector(" + script_text(selector) + ")";
    ASSERT_TRUE(wait_in_page(page, control)) << selector;
    // click() returns undefined; the comma expression yields true to show that the click ran.
    ASSERT_EQ(page.evaluate("(" + control + ".click(), true)"), "true") << selector;
}

void type_in_page(PageInspector& page, const std::string& selector, const std::string& text) {
    const std::string field = "document.querySelector(" + script_text(selector) + ")";
    ASSERT_TRUE(wait_in_page(page, field)) << selector;
    // Setting value from a script fires no input event, so one is dispatched by hand.
    ASSERT_EQ(
        page.evaluate("((field) => { field.value = " + script_text(text) +
                      "; field.dispatchEvent(new Event('input')); return true })(" + field + ")"),
        "true")
        << selector;
}

std::vector<std::string> page_toasts(PageInspector& page) {
    const auto texts = nlohmann::json::parse(
        page.evaluate("[...document.querySelectorAll('.ui-toast')].map((t) => t.innerText)"),
        nullptr, false);
    return texts.is_array() ? texts.get<std::vector<std::string>>() : std::vector<std::string>{};
}

bool toast_shown(PageInspector& page, const std::string& text) {
    return wait_until([&] {
        const auto shown = page_toasts(page);
        return std::any_of(shown.begin(), shown.end(), [&](const std::string& toast) {
            return toast.find(text) != std::string::npos;
        });
    });
}

}  // namespace kestrova::test
