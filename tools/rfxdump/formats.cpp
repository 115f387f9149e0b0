// The output formats by name, and the factory of their sinks; see
// formats.h. Each format is in a file of its own (format_NAME.cpp).
#include "formats.h"

#include "code_pages.h"
#include "text_sink.h"

namespace rfxdump {

namespace {

// The single list behind the three name functions below: a format with no entry cannot be chosen
// by name, and formatName() would call it "table". The order here is the order formatNames()
// shows.
const struct {
    const char *name;
    Format format;
} kFormats[] = {{"table", Format::Table}, {"csv", Format::Csv},   {"tsv", Format::Tsv},
                {"jsonl", Format::Jsonl}, {"json", Format::Json}, {"sql", Format::Sql},
                {"html", Format::Html},   {"xlsx", Format::Xlsx}};

}  // namespace

std::string formatNames() {
    std::string names;
    for (const auto &entry : kFormats)
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// The result points to a string literal, so it stays valid for the whole run and is not freed.
const char *formatName(Format format) {
    for (const auto &entry : kFormats)
        if (entry.format == format) return entry.name;
    return "table";
}

// `format` is written only on a match, so after an unknown name it keeps its earlier value.
bool parseFormat(std::string_view name, Format &format) {
    for (const auto &entry : kFormats) {
        if (sameIgnoringAsciiCase(name, entry.name)) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

std::unique_ptr<RowSink> makeFormatSink(const FormatOptions &options, OutputBuffer &out) {
    switch (options.format) {
        case Format::Csv:
            return makeDelimitedSink(out, ',', options);
        case Format::Tsv:
            return makeDelimitedSink(out, '\t', options);
        case Format::Jsonl:
            return makeJsonSink(out, false);
        case Format::Json:
            return makeJsonSink(out, true);
        case Format::Sql:
            return makeSqlSink(out);
        case Format::Html:
            return makeHtmlSink(out, options);
        case Format::Xlsx:
            // Callers must branch off before using the result: convertFile() calls makeXlsxSink()
            // itself and passes streamWithJobs() a null format, so no FormatChunkWriter
            // dereferences this null.
            return nullptr;  // not a text format: makeXlsxSink()
        // Leaves the switch so that the final return also covers a value outside the enum.
        case Format::Table:
            break;
    }
    return makeTableSink(out, options);
}

bool needsValueWidths(Format format) {
    return format == Format::Table;
}

}  // namespace rfxdump
