/*
 * Reads a database file into memory, checks its header and password, and turns its table "ayar"
 * into a sorted in-memory list of records with a cursor. CatalogueConnection::open reads the file
 * through readDatabaseFile and keeps the bytes only when every check passes.
 * CatalogueRecordSet::open then reads the table from those bytes, converts each field to code page
 * 1254 and sorts the rows. The cursor is moved with first, next and moveTo, and fields are read
 * with fieldByName. The record set holds a reference to the connection, so the connection must be
 * opened first and must outlive it.
 */
#include "catalogue/catalogue.h"

#include "catalogue/general_sort_order.h"
#include "catalogue/jet_header.h"
#include "catalogue/jet_table_reader.h"
#include "core/cp1254.h"
#include "core/errors.h"
#include "core/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace km40r {
namespace {

// The largest file the database engine makes.
constexpr off_t kMaxFileSize = off_t{2} << 30;

std::string quotedPath(const std::string& path) {
    return "'" + Utf8ToCp1254(path) + "'";
}

[[noreturn]] void cannotOpen(const std::string& path) {
    throw EDatabaseError("The database engine cannot open the file " + quotedPath(path) +
                         ". It is already opened exclusively by another user, or you need "
                         "permission to view its data.");
}

[[noreturn]] void notFound(const std::string& path) {
    throw EDatabaseError("Could not find file " + quotedPath(path) + ".");
}

[[noreturn]] void unrecognized(const std::string& path) {
    throw EDatabaseError("Unrecognized database format " + quotedPath(path) + ".");
}

// Reads a whole regular file. A FIFO or device is refused before any read
// could block.
std::string readDatabaseFile(const std::string& path) {
    // An empty path is reported as missing rather than passed to open().
    if (path.empty())
        notFound(path);
    // O_NONBLOCK keeps opening a FIFO that has no writer from blocking, and O_NOCTTY keeps a
    // terminal from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Only a missing file or a bad path component counts as "not found". Any other failure,
        // such as a permission error, gets the "cannot open" message.
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
            notFound(path);
        cannotOpen(path);
    }
    struct stat st {};
    // A directory can be opened read-only, so only this check turns folders, FIFOs and devices
    // away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        cannotOpen(path);
    }
    // kMaxFileSize is 2 << 30, which is 2147483648 bytes. A larger file is treated as not a
    // database.
    if (st.st_size > kMaxFileSize) {
        ::close(fd);
        unrecognized(path);
    }
    std::string bytes;
    // The size from fstat is only a hint, because the loop reads until end of file whatever the
    // file's length is by then.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            cannotOpen(path);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The limit is checked again while reading, because the file may have grown after fstat.
        if (bytes.size() > static_cast<std::size_t>(kMaxFileSize)) {
            ::close(fd);
            unrecognized(path);
        }
    }
    ::close(fd);
    return bytes;
}

bool sameName(std::string_view a, std::string_view b) {
    // Compares names with only ASCII letters folded, and lengths must match. So "ID" equals "id",
    // while non-ASCII bytes must match exactly.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Gives the position in kCatalogueFields, which is what CatalogueRecord::field takes. For example,
// "Grup" gives 1.
std::optional<std::size_t> fieldIndex(std::string_view name) {
    for (std::size_t i = 0; i < kCatalogueFields.size(); ++i)
        if (sameName(kCatalogueFields[i], name))
            return i;
    return std::nullopt;
}

} // namespace

// The cases follow the order of kCatalogueFields, and any index from 7 up throws.
const std::string& CatalogueRecord::field(std::size_t index) const {
    switch (index) {
    case 0:
        return id;
    case 1:
        return grup;
    case 2:
        return ayar;
    case 3:
        return aciklama;
    case 4:
        return tur;
    case 5:
        return combo;
    case 6:
        return grupaciklama;
    default:
        throw EListError::outOfBounds(static_cast<long long>(index));
    }
}

void CatalogueConnection::open(const std::string& path, std::string_view password) {
    // Closing first means a failed open leaves the connection closed rather than still on the
    // previous file.
    close();
    std::string bytes = readDatabaseFile(path);
    const auto header = jet::ReadHeader(bytes);
    if (!header)
        unrecognized(path);
    if (!jet::PasswordOpens(*header, password))
        throw EDatabaseError("Not a valid password.");
    // State is set only after every check has passed, so a throw above changes nothing.
    path_ = path;
    bytes_ = std::move(bytes);
    connected_ = true;
}

void CatalogueConnection::close() {
    connected_ = false;
    path_.clear();
    bytes_.clear();
    // Also frees the memory of the file's bytes, not just their length.
    bytes_.shrink_to_fit();
}

CatalogueRecordSet::CatalogueRecordSet(const CatalogueConnection& connection, std::string name)
    : connection_(connection), name_(std::move(name)) {}

void CatalogueRecordSet::open() {
    close();
    if (!connection_.connected())
        throw EDatabaseError("Operation is not allowed when the object is closed.");
    std::vector<jet::FieldSpec> fields;
    // "id" is requested as Long and every other field as Text, which decides the WrongType check
    // and the message at the Type mismatch case.
    for (const auto f : kCatalogueFields)
        fields.push_back({std::string(f), f == "id" ? jet::FieldKind::Long : jet::FieldKind::Text});
    jet::TableContent content = jet::ReadTable(connection_.bytes(), "ayar", fields);
    using Status = jet::TableContent::Status;
    switch (content.status) {
    case Status::Ok:
        break;
    case Status::NoTable:
        throw EDatabaseError("The database engine cannot find the input table or query 'ayar'. "
                             "Make sure it exists and that its name is spelled correctly.");
    case Status::NoField:
        throw EDatabaseError(name_ + ": Field '" + content.field + "' not found");
    case Status::WrongType:
        throw EDatabaseError(name_ + ": Type mismatch for field '" + content.field +
                             "', expecting: " + (content.field == "id" ? "Long Integer" : "Text") +
                             " actual: " + content.actualType);
    case Status::Damaged:
        throw ECatalogueDamagedError("The database " + quotedPath(connection_.path()) +
                                         " needs to be repaired or isn't a database file.",
                                     content.detail);
    case Status::NoReader: {
        // A detail of "missing" means the reader was found at none of readerPlaces. Any other
        // detail is the start failure's reason, with content.field holding the program's path.
        if (content.detail != "missing")
            throw ECatalogueReaderError("The catalogue's reader program " +
                                        quotedPath(content.field) +
                                        " cannot be started: " + content.detail + ".");
        std::string places;
        for (const std::string& place : content.readerPlaces)
            places += (places.empty() ? "" : ", ") + quotedPath(place);
        throw ECatalogueReaderError(
            "The catalogue's reader program km40r-jet-reader is missing; it was looked for as " +
            places + ".");
    }
    }

    std::vector<CatalogueRecord> records;
    records.reserve(content.rows.size());
    for (const auto& row : content.rows) {
        CatalogueRecord r;
        // The row's columns come in the order of the fields vector, which follows
        // kCatalogueFields.
        r.id = Utf8ToCp1254(row[0]);
        r.grup = Utf8ToCp1254(row[1]);
        r.ayar = Utf8ToCp1254(row[2]);
        r.aciklama = Utf8ToCp1254(row[3]);
        r.tur = Utf8ToCp1254(row[4]);
        r.combo = Utf8ToCp1254(row[5]);
        r.grupaciklama = Utf8ToCp1254(row[6]);
        records.push_back(std::move(r));
    }
    // The query's ORDER BY grup,ayar in the engine's general sort order
    // (general_sort_order.h); rows equal in both keep the table's order.
    std::vector<std::pair<std::string, std::string>> keys;
    // Each key is computed once per record instead of on every comparison. The pairs compare
    // "grup" first and then "ayar".
    keys.reserve(records.size());
    for (const CatalogueRecord& r : records)
        keys.emplace_back(GeneralSortKey(r.grup), GeneralSortKey(r.ayar));
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorting a permutation of indices keeps the sort stable and moves each record only once. Two
    // rows with equal keys, at table positions 3 and 5, stay in that order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<CatalogueRecord> sorted;
    sorted.reserve(records.size());
    for (const std::size_t i : order)
        sorted.push_back(std::move(records[i]));
    records = std::move(sorted);
    records_ = std::move(records);
    active_ = true;
    // first() sets eof_ exactly when the query returned no rows.
    first();
}

void CatalogueRecordSet::close() {
    active_ = false;
    records_.clear();
    current_ = 0;
    eof_ = true;
}

void CatalogueRecordSet::first() {
    current_ = 0;
    eof_ = records_.empty();
}

void CatalogueRecordSet::next() {
    if (records_.empty())
        return;
    // On the last row the index stays put and only eof_ is set. With 3 rows and current_ at 2,
    // current_ stays 2.
    if (current_ + 1 < records_.size())
        ++current_;
    else
        eof_ = true;
}

std::optional<std::size_t> CatalogueRecordSet::recNo() const {
    if (records_.empty())
        return std::nullopt;
    return current_;
}

void CatalogueRecordSet::moveTo(std::size_t index) {
    if (index >= records_.size())
        throw EListError::outOfBounds(static_cast<long long>(index));
    current_ = index;
    // A move onto a valid row clears any eof set earlier by next().
    eof_ = false;
}

std::string CatalogueRecordSet::fieldByName(std::string_view field) const {
    const auto index = fieldIndex(field);
    if (!index)
        throw EDatabaseError(name_ + ": Field '" + std::string(field) + "' not found");
    // The name is checked before emptiness, so a wrong field name throws even when there are no
    // rows.
    if (records_.empty())
        return {};
    return records_[current_].field(*index);
}

void Tfm::DBBaglan(const std::string& path) {
    DB.close();
    // The password comes from section "DB", key "sifre", with an empty default. It is read after
    // DB.close(), so a failure here leaves DB closed.
    const std::string password = ReadIniValue("DB", "sifre", "", "DB");
    DB.open(path, password);
}

} // namespace km40r
