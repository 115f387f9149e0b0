// The workbook sink in process: that its archive goes out as the records
// come (so that what the progress line counts, the records, is what the
// work takes), that the sheets deflated on several threads are the bytes
// one thread makes, and that the members inflate to the same parts whichever
// deflater the build has (this program is built once per deflater).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/rfxdump_driver.h"
#include "document.h"
#include "format_xlsx.h"
#include "text_decoder.h"

namespace {

namespace workbook = rfxfuzz::rfxdump_run::workbook;

// A table of a text and a number, and the sink's run over `records` of
// them, texts that differ from record to record so that the sheet deflates
// to many kilobytes. Returns the archive; `beforeEnd` gets its size once
// the last record is in, before the sink's end().
std::string writeWorkbook(int threads, int records, std::size_t &beforeEnd) {
    rfxhost::TextDecoder decoder;
    std::string error;
    EXPECT_TRUE(decoder.open("CP437", error)) << error;
    rfxhost::Table table;
    table.decoder = &decoder;
    table.name = "t";
    rfxhost::Column text{}, number{};
    text.kind = rfxhost::CellKind::Text;
    text.name = text.sqlName = "text";
    number.kind = rfxhost::CellKind::Number;
    number.name = number.sqlName = "number";
    table.columns = {text, number};
    rfxhost::Row row;
    row.cells.resize(2);
    std::string zip;
    rfxdump::OutputBuffer out(&zip, 4096);
    auto sink = rfxdump::makeXlsxSink(out, threads);
    EXPECT_TRUE(sink->begin(table));
    unsigned seed = 12345;
    for (int k = 0; k < records; ++k) {
        row.text.clear();
        for (int i = 0; i < 12; ++i) {
            seed = seed * 1103515245u + 12345u;
            row.text += static_cast<char>('a' + (seed >> 16) % 26);
        }
        row.cells[0].kind = rfxhost::CellKind::Text;
        row.cells[0].textStart = 0;
        row.cells[0].textLength = static_cast<std::uint32_t>(row.text.size());
        row.cells[1].kind = rfxhost::CellKind::Number;
        row.cells[1].number = k * 0.1;
        EXPECT_TRUE(sink->row(table, row));
    }
    out.flush();
    beforeEnd = zip.size();
    EXPECT_TRUE(sink->end(table));
    return zip;
}

TEST(RfxdumpWorkbook, TheArchiveGoesOutAsTheRecordsCome) {
    // About 44 MB of sheet XML: all but its last few pieces are deflated
    // and written before the table ends, on one thread as on several.
    for (int threads : {1, 3}) {
        std::size_t beforeEnd = 0;
        const std::string zip = writeWorkbook(threads, 400000, beforeEnd);
        EXPECT_EQ(workbook::check(zip, 1, 400001), "");
        EXPECT_GT(zip.size(), 2000000u);
        EXPECT_GT(beforeEnd, zip.size() * 3 / 4) << threads << " threads";
    }
}

TEST(RfxdumpWorkbook, ThreadsDeflateTheSameBytes) {
    std::size_t unused = 0;
    const std::string one = writeWorkbook(1, 60000, unused);
    for (int threads : {2, 4}) {
        const std::string many = writeWorkbook(threads, 60000, unused);
        std::vector<workbook::Member> a, b;
        ASSERT_TRUE(workbook::members_of(one, a));
        ASSERT_TRUE(workbook::members_of(many, b));
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].name, b[i].name);
            EXPECT_EQ(a[i].crc, b[i].crc) << a[i].name;
            EXPECT_EQ(one.substr(a[i].data, a[i].packed), many.substr(b[i].data, b[i].packed))
                << a[i].name << " with " << threads << " threads";
        }
    }
}

TEST(RfxdumpWorkbook, TheMembersInflateToTheSamePartsWithEitherDeflater) {
    // The names and inflated bytes of every member; with
    // RFX_WORKBOOK_PARTS_SAVE they are kept in that file, and with
    // RFX_WORKBOOK_PARTS_COMPARE held to the ones another build kept.
    std::size_t unused = 0;
    const std::string zip = writeWorkbook(2, 60000, unused);
    std::vector<workbook::Member> members;
    ASSERT_TRUE(workbook::members_of(zip, members));
    std::string parts;
    for (const workbook::Member &m : members) {
        std::string bytes;
        ASSERT_TRUE(workbook::contents_of(zip, m, bytes)) << m.name;
        parts += m.name + '\n' + std::to_string(bytes.size()) + '\n' + bytes;
    }
    EXPECT_NE(parts.find("<c r=\"B60001\""), std::string::npos);
    if (const char *path = std::getenv("RFX_WORKBOOK_PARTS_SAVE")) {
        std::ofstream file(path, std::ios::binary);
        file << parts;
        ASSERT_TRUE(file.flush()) << path;
    }
    if (const char *path = std::getenv("RFX_WORKBOOK_PARTS_COMPARE")) {
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        const std::string other{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(other.size(), parts.size());
        EXPECT_TRUE(other == parts) << "the parts differ from those kept in " << path;
    }
}

}  // namespace
