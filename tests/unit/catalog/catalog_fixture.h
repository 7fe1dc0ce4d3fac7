/*
 * Gives each catalog test an app whose data folder and log lie in a temporary folder of its own.
 * Tests put records in with store(), act through the app, and read the result back through
 * stored(), the files or the log text. The helpers use the catalog's own save and load, so tests
 * of the file format read the raw file as well.
 */
#pragma once
// A data folder in a temp folder, with the log written into it, for the catalog's tests.

#include <gtest/gtest.h>

#include "catalog/catalog_file.h"
#include "catalog/records.h"
#include "handle/app.h"
#include "support/capture_names.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova::test {

class CatalogTest : public ::testing::Test {
  protected:
    CatalogTest() {
        app.folders.data = dir / "data";
        log_init(dir / "logs");
    }
    // The log file lies inside dir, and this body runs before the members are destroyed, so the
    // log is closed while its folder still exists.
    ~CatalogTest() override { log_close_for_tests(); }

    std::filesystem::path data() const { return app.folders.data; }
    std::filesystem::path index_path() const { return data() / "captures.json"; }

    void store(const std::vector<CaptureRecord>& records) {
        // Replaces the whole catalog instead of adding to it. A failed assertion leaves just this
        // function, and the calling test goes on.
        const auto saved = save_catalog(app, records);
        ASSERT_TRUE(saved) << saved.error();
    }

    std::vector<CaptureRecord> stored() const { return load_catalog(app); }

    std::string log_text() const { return read_file(dir / "logs" / "kestrova.log"); }
    size_t log_count(const std::string& text) const {
        const std::string log = log_text();
        size_t count = 0;
        // The search moves on by one character after a match, so overlapping matches would be
        // counted separately.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    bool logged(const std::string& line) const {
        return log_text().find(line) != std::string::npos;
    }

    // A record whose file (and thumbnail, when asked) exist under the data folder.
    CaptureRecord record_with_file(const std::string& id, bool with_thumbnail = true) {
        // Writes the files but does not put the record into the catalog; the caller does that with
        // store(), often after changing some fields.
        CaptureRecord record = plain_record(id);
        record.file_path = (data() / "captures" / "2025-01-02" / capture_file_name(id)).string();
        write_file(record.file_path, "png bytes");
        if (with_thumbnail) {
            record.thumbnail_path = (data() / "thumbnails" / (id + ".png")).string();
            write_file(*record.thumbnail_path, "thumbnail bytes");
        }
        return record;
    }

    static CaptureRecord plain_record(const std::string& id,
                                      const std::string& created_at = "2025-01-02T03:04:05+02:00") {
        // Has no file path, title, thumbnail or cloud copy unless the test sets them. The fixed
        // default time makes records tie on it, so their ids then decide the listing's order.
        CaptureRecord record;
        record.id = id;
        record.width = 10;
        record.height = 20;
        record.created_at = created_at;
        return record;
    }

    TempDir dir;
    App app;
};

}  // namespace kestrova::test
