// Build tool: turns the tab-separated translation rows into a C++ source holding the
// constant table. Usage: TableGenerator OUTPUT.cpp ROWS.tsv...
// Row files: UTF-8 without byte-order mark, LF line ends, one row a line, no header, no
// blank line; seven non-empty cells separated by one tab, in the order de (the key), en,
// es, fr, zh, hi, ru. A line break inside a text is written \n and a backslash \\.
// Rows are concatenated in the order the files are given. A malformed line stops the
// build with the file and line named; how many rows exist is checked by the tests.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int columns = 7;

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// "\n" stands for a line break and "\\" for a backslash; any other backslash is a typo.
std::string unescape(const std::string& cell, const std::string& where)
{
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i)
    {
        if (cell[i] != '\\')
        {
            out += cell[i];
            continue;
        }
        if (i + 1 < cell.size() && cell[i + 1] == 'n')
            out += '\n';
        else if (i + 1 < cell.size() && cell[i + 1] == '\\')
            out += '\\';
        else
            throw Failure(where + ": a backslash must be followed by n or another backslash");
        ++i;
    }
    return out;
}

bool validUtf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();)
    {
        const auto c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || (extra == 1 && c < 0xC2) || i + static_cast<std::size_t>(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80)
                return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Printable ASCII stays readable; everything else becomes a three-digit octal escape,
// which, unlike \x, never swallows the characters that follow it.
std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\')
        {
            out += '\\';
            out += ch;
        }
        else if (ch == '\n')
            out += "\\n";
        else if (c >= 0x20 && c < 0x7F)
            out += ch;
        else
        {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        }
    }
    return out + "\"";
}

std::vector<std::vector<std::string>> readRows(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure(path + ": cannot be read");
    std::stringstream whole;
    whole << in.rdbuf();
    const auto data = whole.str();
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0)
        throw Failure(path + ": starts with a byte-order mark");

    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < data.size())
    {
        auto end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        const auto line = data.substr(start, end - start);
        start = end + 1;
        const auto where = path + ":" + std::to_string(++lineNumber);
        if (line.find('\r') != std::string::npos)
            throw Failure(where + ": carriage return (line endings must be LF)");
        if (!validUtf8(line))
            throw Failure(where + ": not valid UTF-8");

        std::vector<std::string> cells;
        std::size_t from = 0;
        for (;;)
        {
            const auto tab = line.find('\t', from);
            cells.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (cells.size() != columns)
            throw Failure(where + ": " + std::to_string(cells.size()) + " cells, expected " + std::to_string(columns));
        for (std::size_t c = 0; c < cells.size(); ++c)
        {
            if (cells[c].empty())
                throw Failure(where + ": cell " + std::to_string(c + 1) + " is empty");
            cells[c] = unescape(cells[c], where);
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: TableGenerator OUTPUT.cpp ROWS.tsv...\n";
        return 2;
    }
    try
    {
        std::ostringstream out;
        out << "// Generated from base/i18n/rows-*.tsv by the build. Do not edit.\n"
               "#include \"base/I18nTable.h\"\n\n"
               "namespace i18n::detail\n{\n"
               "extern const Entry table[];\n"
               "extern const std::size_t tableSize;\n\n"
               "const Entry table[] = {\n";
        std::size_t count = 0;
        for (int f = 2; f < argc; ++f)
            for (const auto& row : readRows(argv[f]))
            {
                out << "    { {";
                for (std::size_t c = 0; c < row.size(); ++c)
                    out << (c == 0 ? " " : ",\n        ") << literal(row[c]);
                out << " } },\n";
                ++count;
            }
        if (count == 0)
            out << "    { { \"\", \"\", \"\", \"\", \"\", \"\", \"\" } },\n";
        out << "};\n\nconst std::size_t tableSize = " << count << ";\n} // namespace i18n::detail\n";

        std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file)
            throw Failure(std::string(argv[1]) + ": cannot be written");
    }
    catch (const std::exception& e)
    {
        std::cerr << "translation table: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
