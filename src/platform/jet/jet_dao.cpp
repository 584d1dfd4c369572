// The DAO objects over the workbook model. Every object holds a reference
// to the one it came from (recordset -> database -> engine), so the engine's
// Errors collection is reachable from wherever a call fails.
#include "platform/jet/jet_dao.h"

#include "platform/jet/jet_errors.h"
#include "platform/jet/jet_book_set.h"
#include "platform/jet/jet_file.h"
#include "platform/win32/win32_com.h"
#include "platform/win32/win32_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace jet {
namespace {

// ---- plumbing -------------------------------------------------------------------

template <class I>
class com_object : public I {
public:
    // Objects start with a count of one (see refs_), so the code that calls new owns the first
    // reference. AddRef and Release change that count atomically.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The decremented count is read once into left. The call that takes it to zero deletes the
        // object, and the return value never reads a member after the delete.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Starting at one lets a method hand a freshly made object straight out through an out-pointer
    // without an extra AddRef.
    std::atomic<ULONG> refs_{1};
};

// UTF-8 paths and messages as UTF-16 and back; what is not valid becomes
// U+FFFD.
std::u16string utf16(std::string_view s)
{
    std::u16string out;
    (void)win32_utf8_to_utf16(s, out, win32_text_errors::substitute);
    return out;
}

std::string utf8(std::u16string_view s)
{
    std::string out;
    (void)win32_utf16_to_utf8(s, out, win32_text_errors::substitute);
    return out;
}

// A null BSTR reads as an empty string. The length comes from SysStringLen, so embedded null
// characters are kept. OpenDatabase depends on that when it rejects paths containing them.
std::u16string from_bstr(BSTR b)
{
    return b ? std::u16string(b, SysStringLen(b)) : std::u16string();
}

// Exactly size UTF-16 units are copied. A null result means the allocation failed; an empty string
// still gives a non-null BSTR.
BSTR to_bstr(std::u16string_view s)
{
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

// An integer written in decimal digits (a sign allowed) beyond 2^53 in
// magnitude, where doubles no longer hold every integer.
bool is_inexact_integer(std::u16string_view s)
{
    // One leading sign is dropped, then leading zeros, keeping at least one digit. After that, an
    // empty view can only come from "" or a lone sign.
    if (!s.empty() && (s.front() == u'-' || s.front() == u'+'))
        s.remove_prefix(1);
    while (s.size() > 1 && s.front() == u'0')
        s.remove_prefix(1);
    // 2^53 is 9007199254740992, which has 16 digits. Anything shorter is always within range, and
    // anything that is not all digits (a '.', an exponent) is not an integer here.
    if (s.empty() || s.size() < 16 || s.find_first_not_of(u"0123456789") != std::u16string_view::npos)
        return false;
    // At equal length, comparing digit strings compares their values. "-9007199254740993" gives
    // true, while "0009007199254740992" gives false because 2^53 itself is exact.
    return s.size() > 16 || s > u"9007199254740992";
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b)
{
    UErrorCode e = U_ZERO_ERROR;
    // The strings are compared under ICU default case folding. An ICU error counts as unequal,
    // even if the compare result happened to be zero.
    return u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                            static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &e) == 0 &&
           U_SUCCESS(e);
}

bool known_field_type(long t)
{
    // Accepts one contiguous run of the DAO type constants plus the two time types. Both put_Type
    // and CreateField refuse anything else with invalid_field_type.
    return (t >= dbBoolean && t <= dbMemo) || t == dbTime || t == dbTimeStamp;
}

bool missing(const VARIANT& v)
{
    // An automation caller that omits an optional argument passes either VT_EMPTY or VT_ERROR with
    // DISP_E_PARAMNOTFOUND. Both count as not given.
    return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
}

// A VARIANT converted to another kind; false when it cannot be.
bool as(const VARIANT& in, VARTYPE vt, VARIANT& out)
{
    // out is initialised before the conversion, so it is a valid VARIANT even when the conversion
    // fails. A caller that asks for VT_BSTR must VariantClear it (as_text does); the I4 and BOOL
    // results hold nothing to free.
    VariantInit(&out);
    return SUCCEEDED(VariantChangeType(&out, &in, 0, vt));
}

bool as_text(const VARIANT& v, std::u16string& out)
{
    // The fast path copies straight into out's existing buffer. This is how the recordset's
    // pending text cells reuse their capacity from row to row.
    if (v.vt == VT_BSTR) {
        // Into the buffer out already has.
        if (v.bstrVal != nullptr)
            out.assign(v.bstrVal, SysStringLen(v.bstrVal));
        else
            out.clear();
        return true;
    }
    // Any other kind goes through VariantChangeType, so VT_I4 42 becomes "42". The temporary BSTR
    // is freed once it has been copied.
    VARIANT t;
    if (!as(v, VT_BSTR, t))
        return false;
    out = from_bstr(t.bstrVal);
    VariantClear(&t);
    return true;
}

bool as_long(const VARIANT& v, long& out)
{
    VARIANT t;
    if (!as(v, VT_I4, t))
        return false;
    out = t.lVal;
    return true;
}

bool as_bool(const VARIANT& v, bool& out)
{
    VARIANT t;
    if (!as(v, VT_BOOL, t))
        return false;
    out = t.boolVal != VARIANT_FALSE;
    return true;
}

// Looks up an item by position or by name (letter case ignored).
template <class Names>
long find_item(const VARIANT& item, std::size_t count, Names name_of)
{
    // A BSTR is always treated as a name, even one made of digits like "2". Every other kind is a
    // zero-based position.
    if (item.vt == VT_BSTR) {
        const std::u16string_view want(item.bstrVal, SysStringLen(item.bstrVal));
        // Callers mostly spell names as they were created.
        for (std::size_t i = 0; i < count; ++i)
            if (name_of(i) == want)
                return static_cast<long>(i);
        // The exact pass runs first. With columns "Name" and "NAME", asking for "NAME" finds the
        // second column, while "name" falls through to this pass and finds the first.
        for (std::size_t i = 0; i < count; ++i)
            if (equal_ignoring_case(name_of(i), want))
                return static_cast<long>(i);
        return -1;
    }
    long i = -1;
    // Positions run from 0 to count-1. With count 2, item 2 gives -1, and so does a value that
    // does not convert to a long.
    if (!as_long(item, i) || i < 0 || static_cast<std::size_t>(i) >= count)
        return -1;
    return i;
}

// ---- engine and errors ------------------------------------------------------------

struct error_entry {
    // number is the DAO error number. description is the text dao_description builds from it and
    // its subject.
    long number;
    std::u16string description;
};

// Holds its own copy of one entry, so it stays readable after the engine records later failures.
class error_impl final : public com_object<DAOError> {
public:
    explicit error_impl(error_entry e) : e_(std::move(e)) {}
    HRESULT get_Number(long* pl) override
    {
        if (!pl)
            return E_POINTER;
        *pl = e_.number;
        return S_OK;
    }
    HRESULT get_Description(BSTR* pbstr) override
    {
        if (!pbstr)
            return E_POINTER;
        *pbstr = to_bstr(e_.description);
        return *pbstr ? S_OK : E_OUTOFMEMORY;
    }

private:
    error_entry e_;
};

class engine_impl;

// A snapshot of the engine's list taken when get_Errors ran. Failures after that do not change it.
class errors_impl final : public com_object<DAOErrors> {
public:
    explicit errors_impl(std::vector<error_entry> e) : e_(std::move(e)) {}
    HRESULT get_Count(short* c) override
    {
        if (!c)
            return E_POINTER;
        *c = static_cast<short>(e_.size());
        return S_OK;
    }
    HRESULT get_Item(VARIANT item, DAOError** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // Errors have no names, so only a position is accepted.
        long i = -1;
        if (!as_long(item, i) || i < 0 || static_cast<std::size_t>(i) >= e_.size())
            return dao_hresult(err::item_not_found);
        *pp = new error_impl(e_[static_cast<std::size_t>(i)]);
        return S_OK;
    }

private:
    std::vector<error_entry> e_;
};

class engine_impl final : public com_object<DAODBEngine> {
public:
    ~engine_impl() override
    {
        // What this engine's databases changed reaches the disk. A failure
        // has nobody to go to here: a caller that must hear it flushes first
        // (Idle with dbRefreshCache), as dao_engine does.
        (void)books_.flush_all();
    }

    // Replaces the whole list with a single entry, so Errors shows only the latest failure. It
    // returns the matching HRESULT, so every failing path can simply return engine.fail(...).
    HRESULT fail(int number, std::string_view subject = {})
    {
        errors_ = {{number, utf16(dao_description(number, subject))}};
        return dao_hresult(number);
    }
    // The UTF-16 subject (a sheet or path name) is converted to UTF-8 because that is what
    // dao_description takes.
    HRESULT fail(int number, std::u16string_view subject) { return fail(number, utf8(subject)); }

    HRESULT OpenDatabase(BSTR name, VARIANT options, VARIANT read_only, VARIANT connect,
                         DAODatabase** pp) override;
    HRESULT get_Errors(DAOErrors** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = new errors_impl(errors_);
        return S_OK;
    }
    HRESULT Idle(VARIANT action) override
    {
        // a stays 0 when no action is given, so a bare Idle does nothing. Any bits other than
        // dbRefreshCache are ignored.
        long a = 0;
        if (!missing(action) && !as_long(action, a))
            return fail(err::invalid_argument);
        if (!(a & dbRefreshCache))
            return S_OK;
        const file_error e = books_.flush_all();
        // A flush failure is recorded in Errors like any other failure. Success leaves the earlier
        // entry in place.
        return e.number ? fail(e.number, e.subject) : S_OK;
    }

    // The workbooks this engine's databases opened (jet_book_set.h).
    workbook_set& books() { return books_; }

private:
    // Empty until the first failure. Nothing clears it on success.
    std::vector<error_entry> errors_;
    // Declared last, so it is destroyed after the destructor body has already flushed it.
    workbook_set books_;
};

// ---- database ---------------------------------------------------------------------

class database_impl final : public com_object<DAODatabase> {
public:
    // Each database holds a reference on its engine. The engine's destructor, and with it the
    // final flush, therefore runs only after every database (and everything holding a database) is
    // released.
    database_impl(engine_impl* engine, open_workbook wb, bool read_only)
        : engine_(com_ptr<engine_impl>::add_ref(engine)), wb_(std::move(wb)), read_only_(read_only)
    {
    }

    engine_impl& engine() { return *engine_.get(); }
    // Returns null once Close has run. Every caller checks for that and reports object_closed.
    workbook* book() { return closed_ ? nullptr : wb_.book.get(); }
    bool read_only() const { return read_only_; }

    HRESULT get_TableDefs(DAOTableDefs** pp) override;
    HRESULT CreateTableDef(VARIANT name, VARIANT attributes, VARIANT source, VARIANT connect,
                           DAOTableDef** pp) override;
    HRESULT CreateQueryDef(VARIANT name, VARIANT sql, DAOQueryDef** pp) override;
    HRESULT Close() override
    {
        // A second Close is an error rather than a no-op.
        if (closed_)
            return engine_->fail(err::object_closed);
        // The workbook stays open in the process until it is flushed.
        closed_ = true;
        // Objects made from this database (table definitions, recordsets, queries) still hold it,
        // but from now on they see a null book.
        wb_.book.reset();
        return S_OK;
    }

private:
    com_ptr<engine_impl> engine_;
    open_workbook wb_;
    bool read_only_;
    bool closed_ = false;
};

// ---- fields -------------------------------------------------------------------------

class field_impl final : public com_object<DAOField> {
public:
    // bound means the field describes a column that already exists in a sheet. From then on its
    // name, type, size and format can no longer be set.
    field_impl(engine_impl* engine, std::u16string name, short type, long size, bool bound)
        : engine_(com_ptr<engine_impl>::add_ref(engine)), name_(std::move(name)), type_(type), size_(size),
          bound_(bound)
    {
        // default_ starts as VT_EMPTY so that VariantCopy and the destructor's VariantClear always
        // find a valid VARIANT.
        VariantInit(&default_);
    }
    ~field_impl() override { VariantClear(&default_); }

    const std::u16string& name() const { return name_; }
    short type() const { return type_; }
    long size() const { return size_; }
    const std::u16string& format() const { return format_; }
    void bind() { bound_ = true; }

    HRESULT get_Format(BSTR* p) override { return p ? (*p = to_bstr(format_), S_OK) : E_POINTER; }
    HRESULT put_Format(BSTR b) override
    {
        if (bound_)
            return engine_->fail(err::not_supported);
        format_ = from_bstr(b);
        return S_OK;
    }

    HRESULT get_Name(BSTR* p) override { return p ? (*p = to_bstr(name_), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override
    {
        if (bound_)
            return engine_->fail(err::not_supported);
        name_ = from_bstr(b);
        return S_OK;
    }
    HRESULT get_Type(short* p) override { return p ? (*p = type_, S_OK) : E_POINTER; }
    HRESULT put_Type(short t) override
    {
        if (bound_)
            return engine_->fail(err::not_supported);
        if (!known_field_type(t))
            return engine_->fail(err::invalid_field_type);
        type_ = t;
        return S_OK;
    }
    HRESULT get_Size(long* p) override { return p ? (*p = size_, S_OK) : E_POINTER; }
    HRESULT put_Size(long s) override
    {
        if (bound_)
            return engine_->fail(err::not_supported);
        // The size is not checked here. It is narrowed to a 32-bit value when the sheet is
        // created.
        size_ = s;
        return S_OK;
    }
    // A sheet cannot enforce these; they are kept for whoever reads them back.
    HRESULT get_Required(VARIANT_BOOL* p) override { return p ? (*p = required_, S_OK) : E_POINTER; }
    HRESULT put_Required(VARIANT_BOOL b) override
    {
        // Any nonzero value is stored as VARIANT_TRUE, so reading it back gives the canonical -1.
        required_ = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Attributes(long* p) override { return p ? (*p = attributes_, S_OK) : E_POINTER; }
    HRESULT put_Attributes(long a) override
    {
        attributes_ = a;
        return S_OK;
    }
    HRESULT get_DefaultValue(VARIANT* p) override
    {
        if (!p)
            return E_POINTER;
        VariantInit(p);
        // VariantCopy makes a deep copy (a BSTR is duplicated), and the caller owns the result.
        return VariantCopy(p, &default_);
    }
    // VariantCopy frees whatever default_ held before copying the new value in.
    HRESULT put_DefaultValue(VARIANT v) override { return VariantCopy(&default_, &v); }
    HRESULT get_AllowZeroLength(VARIANT_BOOL* p) override { return p ? (*p = zero_length_, S_OK) : E_POINTER; }
    HRESULT put_AllowZeroLength(VARIANT_BOOL b) override
    {
        zero_length_ = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

private:
    com_ptr<engine_impl> engine_;
    std::u16string name_;
    short type_;
    long size_;
    std::u16string format_;
    bool bound_;
    VARIANT_BOOL required_ = VARIANT_FALSE;
    // Zero-length text is allowed unless the caller says otherwise.
    VARIANT_BOOL zero_length_ = VARIANT_TRUE;
    long attributes_ = 0;
    VARIANT default_;
};

class tabledef_impl;

// A view over its table definition's vector, not a copy. A field appended through one Fields
// object shows up through any other, and the owner stays alive while this view does.
class fields_impl final : public com_object<DAOFields> {
public:
    explicit fields_impl(tabledef_impl* owner);
    HRESULT get_Count(short* c) override;
    HRESULT get_Item(VARIANT item, DAOField** pp) override;
    HRESULT Append(IUnknown* object) override;

private:
    com_ptr<tabledef_impl> owner_;
};

// ---- table definitions ----------------------------------------------------------------

class tabledef_impl final : public com_object<DAOTableDef> {
public:
    // A definition not yet appended.
    tabledef_impl(database_impl* db, std::u16string name, long attributes)
        : db_(com_ptr<database_impl>::add_ref(db)), name_(std::move(name)), attributes_(attributes)
    {
    }
    // The definition of an existing sheet. Its fields are made when they
    // are first asked for: a walk over a workbook's sheets asks for their
    // names only.
    tabledef_impl(database_impl* db, const sheet& sh)
        : db_(com_ptr<database_impl>::add_ref(db)), name_(sh.name), appended_(true), fields_made_(false)
    {
    }

    database_impl& db() { return *db_.get(); }
    engine_impl& engine() { return db_->engine(); }
    std::vector<com_ptr<field_impl>>& fields() { return fields_; }
    bool appended() const { return appended_; }

    // The checks run in a fixed order: closed database, then read-only database, then a definition
    // that was already appended. If add_sheet fails, nothing is marked and the fields stay
    // editable, so the caller can fix them and append again.
    HRESULT append_to_book()
    {
        workbook* book = db_->book();
        if (!book)
            return engine().fail(err::object_closed);
        if (db_->read_only())
            return engine().fail(err::read_only);
        if (appended_)
            return engine().fail(err::table_exists, name_);
        std::vector<column_def> columns;
        for (const auto& f : fields_)
            columns.push_back({f->name(), f->type(), static_cast<std::int32_t>(f->size()), utf8(f->format())});
        if (const int e = book->add_sheet(name_, std::move(columns)))
            return engine().fail(e, name_);
        appended_ = true;
        // Binding makes the fields refuse later edits, because the sheet's columns are now fixed
        // from them.
        for (auto& f : fields_)
            f->bind();
        return S_OK;
    }

    HRESULT get_Name(BSTR* p) override { return p ? (*p = to_bstr(name_), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override
    {
        if (appended_)
            return engine().fail(err::not_supported);
        name_ = from_bstr(b);
        return S_OK;
    }
    HRESULT get_Attributes(long* p) override { return p ? (*p = attributes_, S_OK) : E_POINTER; }
    HRESULT put_Attributes(long a) override
    {
        if (appended_)
            return engine().fail(err::not_supported);
        attributes_ = a;
        return S_OK;
    }
    // A definition that was never appended reports 0 without looking at the workbook, even after
    // the database has closed.
    HRESULT get_RecordCount(long* p) override
    {
        if (!p)
            return E_POINTER;
        *p = 0;
        workbook* book = db_->book();
        if (!appended_)
            return S_OK;
        if (!book)
            return engine().fail(err::object_closed);
        const long i = book->find_sheet(name_);
        if (i < 0)
            return engine().fail(err::object_not_found, name_);
        // rows includes the header row, so a sheet with 5 rows reports 4 records, and an empty
        // sheet reports 0.
        const std::uint32_t rows = book->sheet_at(static_cast<std::size_t>(i)).rows;
        *p = rows ? static_cast<long>(rows - 1) : 0;
        return S_OK;
    }
    HRESULT get_Fields(DAOFields** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (!fields_made_) {
            // Sheets are never removed from a workbook: the sheet is there
            // while its database is open.
            workbook* book = db_->book();
            if (!book)
                return engine().fail(err::object_closed);
            const long i = book->find_sheet(name_);
            if (i < 0)
                return engine().fail(err::object_not_found, name_);
            // These fields are made bound because their sheet already exists.
            for (const column_def& c : book->sheet_at(static_cast<std::size_t>(i)).columns)
                fields_.push_back(com_ptr<field_impl>(new field_impl(&engine(), c.name, c.dao_type, c.size, true)));
            fields_made_ = true;
        }
        *pp = new fields_impl(this);
        return S_OK;
    }
    // Name, type and size are all optional. A missing type means dbText, and an empty name is
    // allowed here but refused later by Fields.Append.
    HRESULT CreateField(VARIANT name, VARIANT type, VARIANT size, DAOField** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        std::u16string n;
        long t = dbText, s = 0;
        if ((!missing(name) && !as_text(name, n)) || (!missing(type) && !as_long(type, t)) ||
            (!missing(size) && !as_long(size, s)))
            return engine().fail(err::invalid_argument);
        if (!known_field_type(t))
            return engine().fail(err::invalid_field_type);
        // The default size is 50 for text and 0 for every other type. A size that is given is kept
        // as it is, so an explicit 0 on a text field stays 0.
        if (missing(size))
            s = t == dbText ? 50 : 0;
        *pp = new field_impl(&engine(), std::move(n), static_cast<short>(t), s, false);
        return S_OK;
    }

private:
    com_ptr<database_impl> db_;
    std::u16string name_;
    long attributes_ = 0;
    bool appended_ = false;
    bool fields_made_ = true;  // false until the fields of an existing sheet are made
    std::vector<com_ptr<field_impl>> fields_;
};

fields_impl::fields_impl(tabledef_impl* owner) : owner_(com_ptr<tabledef_impl>::add_ref(owner)) {}

HRESULT fields_impl::get_Count(short* c)
{
    if (!c)
        return E_POINTER;
    *c = static_cast<short>(owner_->fields().size());
    return S_OK;
}

HRESULT fields_impl::get_Item(VARIANT item, DAOField** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    auto& f = owner_->fields();
    const long i = find_item(item, f.size(), [&](std::size_t k) { return f[k]->name(); });
    if (i < 0)
        return owner_->engine().fail(err::item_not_found);
    *pp = com_ptr<field_impl>(f[static_cast<std::size_t>(i)]).detach();
    return S_OK;
}

HRESULT fields_impl::Append(IUnknown* object)
{
    // Only fields made by CreateField get past this cast. Any other object is rejected as an
    // invalid argument.
    auto* field = dynamic_cast<field_impl*>(object);
    if (!field)
        return owner_->engine().fail(err::invalid_argument);
    if (owner_->appended())
        return owner_->engine().fail(err::not_supported);
    auto& f = owner_->fields();
    // The checks run in order: the definition is not yet appended, the name is not empty, no
    // existing field has the same name ignoring case ("Qty" refuses a later "QTY"), and there is
    // room under max_columns.
    if (field->name().empty())
        return owner_->engine().fail(err::invalid_name, field->name());
    for (const auto& other : f)
        if (equal_ignoring_case(other->name(), field->name()))
            return owner_->engine().fail(err::field_defined_twice);
    if (f.size() >= max_columns)
        return owner_->engine().fail(err::too_many_fields);
    // The definition takes its own reference, and the caller keeps its own.
    f.push_back(com_ptr<field_impl>::add_ref(field));
    return S_OK;
}

// Nothing is cached. Each get_Item builds a new definition from the sheet, so two lookups of the
// same sheet give two objects, and each one makes its own fields.
class tabledefs_impl final : public com_object<DAOTableDefs> {
public:
    explicit tabledefs_impl(database_impl* db) : db_(com_ptr<database_impl>::add_ref(db)) {}
    HRESULT get_Count(short* c) override
    {
        if (!c)
            return E_POINTER;
        workbook* book = db_->book();
        if (!book)
            return db_->engine().fail(err::object_closed);
        *c = static_cast<short>(book->sheet_count());
        return S_OK;
    }
    HRESULT get_Item(VARIANT item, DAOTableDef** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        workbook* book = db_->book();
        if (!book)
            return db_->engine().fail(err::object_closed);
        const long i = find_item(item, book->sheet_count(),
                                 [&](std::size_t k) { return book->sheet_at(k).name; });
        if (i < 0)
            return db_->engine().fail(err::item_not_found);
        *pp = new tabledef_impl(db_.get(), book->sheet_at(static_cast<std::size_t>(i)));
        return S_OK;
    }
    HRESULT Append(IUnknown* object) override
    {
        auto* def = dynamic_cast<tabledef_impl*>(object);
        // The definition must come from this very database object. A definition made through a
        // different database object is refused, even if it is open on the same workbook.
        if (!def || &def->db() != db_.get())
            return db_->engine().fail(err::invalid_argument);
        return def->append_to_book();
    }

private:
    com_ptr<database_impl> db_;
};

HRESULT database_impl::get_TableDefs(DAOTableDefs** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    // This checks the database's own flag, which is the same condition under which book() returns
    // null.
    if (closed_)
        return engine_->fail(err::object_closed);
    *pp = new tabledefs_impl(this);
    return S_OK;
}

HRESULT database_impl::CreateTableDef(VARIANT name, VARIANT attributes, VARIANT source, VARIANT connect,
                                      DAOTableDef** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    if (closed_)
        return engine_->fail(err::object_closed);
    std::u16string n, src, con;
    long a = 0;
    // Every argument is optional. No check is made on the name here; add_sheet decides whether it
    // is acceptable when the definition is appended.
    if ((!missing(name) && !as_text(name, n)) || (!missing(attributes) && !as_long(attributes, a)) ||
        (!missing(source) && !as_text(source, src)) || (!missing(connect) && !as_text(connect, con)))
        return engine_->fail(err::invalid_argument);
    // Linking to another database's table is not something a workbook holds.
    if (!src.empty() || !con.empty())
        return engine_->fail(err::not_supported);
    *pp = new tabledef_impl(this, std::move(n), a);
    return S_OK;
}

// ---- queries and recordsets ---------------------------------------------------------------

// The sheet of "SELECT * FROM [name]" (brackets optional, a closing ';'
// allowed, the name may carry Jet's '$' sheet suffix); false for other SQL.
bool sheet_of_query(std::u16string_view sql, std::u16string& name)
{
    // Each keyword is matched as a prefix after skipping white space, so the spaces between
    // SELECT, * and FROM are optional.
    auto skip_space = [&] {
        while (!sql.empty() && u_isspace(sql.front()))
            sql.remove_prefix(1);
    };
    auto keyword = [&](std::u16string_view k) {
        skip_space();
        if (sql.size() < k.size() || !equal_ignoring_case(sql.substr(0, k.size()), k))
            return false;
        sql.remove_prefix(k.size());
        return true;
    };
    if (!keyword(u"SELECT") || !keyword(u"*") || !keyword(u"FROM"))
        return false;
    skip_space();
    // Any trailing mix of white space and semicolons is removed, so "Orders ;; " ends up as
    // "Orders".
    while (!sql.empty() && (u_isspace(sql.back()) || sql.back() == u';'))
        sql.remove_suffix(1);
    if (!sql.empty() && sql.front() == u'[') {
        // "[My Sheet]" gives "My Sheet". A lone "[" or an unclosed "[abc" is refused, and "[]"
        // becomes empty and is refused further down.
        if (sql.size() < 2 || sql.back() != u']')
            return false;
        sql = sql.substr(1, sql.size() - 2);
    } else if (sql.find_first_of(u" \t[]") != std::u16string_view::npos) {
        return false;
    }
    // Only one '$' is removed, and only from a name longer than one character. "Orders$" gives
    // "Orders", "a$$" gives "a$", and "$" stays "$".
    if (sql.size() > 1 && sql.back() == u'$')
        sql.remove_suffix(1);
    if (sql.empty())
        return false;
    name.assign(sql);
    return true;
}

// Adds rows to one sheet. AddNew starts a row, put_Collect sets its values one at a time in
// pending_, and Update writes the row. The sheet is found by name on first use and then cached.
class recordset_impl final : public com_object<DAORecordset> {
public:
    recordset_impl(database_impl* db, std::u16string sheet_name, bool read_only, bool append_only)
        : db_(com_ptr<database_impl>::add_ref(db)), name_(std::move(sheet_name)), read_only_(read_only),
          append_only_(append_only)
    {
    }

    // Calling AddNew while a row is already being edited throws away that row's values. A closed
    // recordset or a missing sheet is reported before read-only.
    HRESULT AddNew() override
    {
        sheet* sh = nullptr;
        if (const HRESULT hr = current(sh); FAILED(hr))
            return hr;
        if (read_only_ || db_->read_only())
            return fail(err::read_only);
        // The row's values are kept from one row to the next (their text
        // buffers with them), only emptied.
        pending_.resize(sh->columns.size());
        for (cell_value& v : pending_) {
            v.kind = cell_value::empty;
            v.str.clear();
        }
        editing_ = true;
        // The column lookup hint starts again at the first column.
        next_column_ = 0;
        return S_OK;
    }
    HRESULT get_Collect(VARIANT, VARIANT* pv) override
    {
        if (!pv)
            return E_POINTER;
        VariantInit(pv);
        // Rows are only ever added here; there is no current record to read.
        return fail(err::no_current_record);
    }
    HRESULT put_Collect(VARIANT item, VARIANT value) override
    {
        sheet* sh = nullptr;
        if (const HRESULT hr = current(sh); FAILED(hr))
            return hr;
        if (!editing_)
            return fail(err::update_without_addnew);
        const long i = column_of(item, *sh);
        if (i < 0)
            return fail(err::item_not_found);
        // The hint moves past this column before the value is checked, so it advances even if the
        // value is refused. Setting column 2 makes column 3 the first one tried next time.
        next_column_ = static_cast<std::size_t>(i) + 1;
        cell_value& cell = pending_[static_cast<std::size_t>(i)];
        // A value refused leaves the field empty, as it was before.
        int e = convert(value, sh->columns[static_cast<std::size_t>(i)].dao_type, cell);
        // current succeeded, so the database is open and book() is not null.
        if (e == 0)
            e = db_->book()->check_value(cell);
        if (e != 0) {
            cell.kind = cell_value::empty;
            return fail(e);
        }
        return S_OK;
    }
    HRESULT Update(long, VARIANT_BOOL) override
    {
        sheet* sh = nullptr;
        if (const HRESULT hr = current(sh); FAILED(hr))
            return hr;
        if (!editing_)
            return fail(err::update_without_addnew);
        // The edit ends before the row is written, so a failed write also ends it. To try again,
        // the caller must call AddNew and set the values again.
        editing_ = false;
        // Each value was checked as it was set.
        if (const int e = db_->book()->append_checked_row(*sh, pending_))
            return fail(e, e == err::sheet_full ? sh->name : std::u16string());
        return S_OK;
    }
    HRESULT get_EOF(VARIANT_BOOL* pb) override
    {
        if (!pb)
            return E_POINTER;
        sheet* sh = nullptr;
        if (const HRESULT hr = current(sh); FAILED(hr))
            return hr;
        // An append-only recordset shows no records; a dynaset would begin
        // on the first data row, if there is one.
        *pb = (append_only_ || sh->rows <= 1) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // The recordset keeps its database reference. From now on current refuses every call, and a
    // second Close fails.
    HRESULT Close() override
    {
        if (closed_)
            return fail(err::object_closed);
        closed_ = true;
        editing_ = false;
        pending_.clear();
        return S_OK;
    }

private:
    HRESULT fail(int e, std::u16string_view subject = {}) { return db_->engine().fail(e, subject); }

    // The column an item names. Fields are mostly set in column order, so
    // the column after the last one set is tried first; it is taken only
    // when no column before it has that exact name, which keeps the answer
    // the one the search gives.
    long column_of(const VARIANT& item, const sheet& sh)
    {
        const std::size_t n = sh.columns.size();
        if (item.vt == VT_BSTR && next_column_ < n) {
            // The table is built on the first name lookup and rebuilt only if the column count
            // changes.
            if (first_of_name_.size() != n) {
                first_of_name_.assign(n, true);
                for (std::size_t k = 1; k < n; ++k)
                    for (std::size_t j = 0; j < k && first_of_name_[k]; ++j)
                        first_of_name_[k] = sh.columns[j].name != sh.columns[k].name;
            }
            const std::u16string_view want(item.bstrVal, SysStringLen(item.bstrVal));
            if (first_of_name_[next_column_] && sh.columns[next_column_].name == want)
                return static_cast<long>(next_column_);
        }
        return find_item(item, n, [&](std::size_t k) { return sh.columns[k].name; });
    }

    // Sheets are never removed from a workbook, so the one found first
    // stays valid as long as the database is open.
    HRESULT current(sheet*& sh)
    {
        workbook* book = db_->book();
        if (closed_ || !book)
            return fail(err::object_closed);
        if (!sheet_) {
            const long i = book->find_sheet(name_);
            if (i < 0)
                return fail(err::object_not_found, name_);
            sheet_ = &book->sheet_at(static_cast<std::size_t>(i));
        }
        sh = sheet_;
        return S_OK;
    }

    // The value as the column's type holds it. Numbers of any width become
    // doubles (all a sheet stores); texts and numbers convert both ways when
    // they can.
    static int convert(const VARIANT& v, short type, cell_value& out)
    {
        // Every part of out is reset, so nothing from the previous row's value survives. Empty or
        // Null leaves an empty cell, whatever the column's type.
        out.kind = cell_value::empty;
        out.num = 0;
        out.flag = false;
        out.form = date_form::by_value;
        out.str.clear();
        if (v.vt == VT_EMPTY || v.vt == VT_NULL)
            return 0;
        switch (type) {
        // Text, memo and both binary types are all stored as text, converted through VT_BSTR.
        case dbText:
        case dbMemo:
        case dbBinary:
        case dbLongBinary:
            out.kind = cell_value::text;
            return as_text(v, out.str) ? 0 : err::conversion_error;
        case dbBoolean: {
            bool b = false;
            // Goes through VT_BOOL, so a nonzero number counts as true and a text must be one
            // VariantChangeType accepts.
            if (!as_bool(v, b))
                return err::conversion_error;
            out.kind = cell_value::boolean;
            out.flag = b;
            return 0;
        }
        case dbDate:
        case dbTime:
        case dbTimeStamp: {
            // A text is what the caller could not make a date of (a day
            // before the sheet's first, a negative duration): a cell holds
            // it as text.
            if (v.vt == VT_BSTR) {
                out.kind = cell_value::text;
                return as_text(v, out.str) ? 0 : err::conversion_error;
            }
            VARIANT d;
            if (v.vt == VT_DATE)
                d = v;
            else if (!as(v, VT_DATE, d))
                return err::conversion_error;
            out.kind = cell_value::date;
            // A VT_DATE is a count of days from 30 December 1899, with the time of day as the
            // fraction, and the cell keeps that double as it is.
            out.num = d.date;
            // The column's type, not the value, decides how a date shows:
            // a date and time column shows the time of midnight as well.
            out.form = type == dbTimeStamp ? date_form::date_time : type == dbTime ? date_form::elapsed
                                                                                   : date_form::by_value;
            return 0;
        }
        default: {
            // The digits of an integer no double holds exactly stay text:
            // as a number the cell would show another integer.
            if (v.vt == VT_BSTR && is_inexact_integer(from_bstr(v.bstrVal))) {
                out.kind = cell_value::text;
                return as_text(v, out.str) ? 0 : err::conversion_error;
            }
            double number = 0;
            // The kinds a double holds exactly are taken as they are; the
            // others go through the general conversion.
            switch (v.vt) {
            case VT_R8: number = v.dblVal; break;
            case VT_R4: number = v.fltVal; break;
            case VT_I4: number = v.lVal; break;
            case VT_I2: number = v.iVal; break;
            case VT_UI1: number = v.bVal; break;
            // Other kinds, such as text, currency or 64-bit integers, go through
            // VariantChangeType. Overflow gives numeric_overflow, and any other failure (for
            // example "abc") gives conversion_error.
            default: {
                VARIANT d;
                VariantInit(&d);
                const HRESULT hr = VariantChangeType(&d, &v, 0, VT_R8);
                if (hr == DISP_E_OVERFLOW)
                    return err::numeric_overflow;
                if (FAILED(hr))
                    return err::conversion_error;
                number = d.dblVal;
            }
            }
            // 300 sent to a dbByte column gives numeric_overflow, and put_Collect then leaves that
            // cell empty.
            if (!fits(type, number))
                return err::numeric_overflow;
            out.kind = cell_value::number;
            out.num = number;
            return 0;
        }
        }
    }

    static bool fits(short type, double d)
    {
        switch (type) {
        case dbByte: return d >= 0 && d <= 255;
        case dbInteger: return d >= -32768 && d <= 32767;
        case dbLong: return d >= -2147483648.0 && d <= 2147483647.0;
        // For any other numeric type only NaN and infinity are refused.
        default: return std::isfinite(d);
        }
    }

    com_ptr<database_impl> db_;
    std::u16string name_;
    bool read_only_;
    bool append_only_;
    bool closed_ = false;
    bool editing_ = false;
    std::vector<cell_value> pending_;
    sheet* sheet_ = nullptr;
    std::size_t next_column_ = 0;
    std::vector<bool> first_of_name_;  // per column: no column before it has its exact name
};

// Holds only the sheet name taken from the SQL. Each OpenRecordset makes a new recordset over that
// sheet.
class querydef_impl final : public com_object<DAOQueryDef> {
public:
    querydef_impl(database_impl* db, std::u16string sheet_name)
        : db_(com_ptr<database_impl>::add_ref(db)), name_(std::move(sheet_name))
    {
    }
    HRESULT OpenRecordset(VARIANT type, VARIANT options, VARIANT, DAORecordset** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // The type argument must convert to a long but is otherwise unused. Only the dbReadOnly
        // and dbAppendOnly bits of options are read.
        long t = dbOpenDynaset, o = 0;
        if ((!missing(type) && !as_long(type, t)) || (!missing(options) && !as_long(options, o)))
            return db_->engine().fail(err::invalid_argument);
        workbook* book = db_->book();
        if (!book)
            return db_->engine().fail(err::object_closed);
        // Checked here so that a missing sheet fails at open time. The recordset looks the sheet
        // up again when it is first used.
        if (book->find_sheet(name_) < 0)
            return db_->engine().fail(err::object_not_found, name_);
        *pp = new recordset_impl(db_.get(), name_, (o & dbReadOnly) != 0, (o & dbAppendOnly) != 0);
        return S_OK;
    }

private:
    com_ptr<database_impl> db_;
    std::u16string name_;
};

HRESULT database_impl::CreateQueryDef(VARIANT name, VARIANT sql, DAOQueryDef** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    if (closed_)
        return engine_->fail(err::object_closed);
    std::u16string n, text, sheet_name;
    // The name is optional, but the SQL text must convert to a string.
    if ((!missing(name) && !as_text(name, n)) || !as_text(sql, text))
        return engine_->fail(err::invalid_argument);
    // A workbook has nowhere to keep a saved query.
    if (!n.empty())
        return engine_->fail(err::not_supported);
    // Anything other than the one form sheet_of_query understands is reported as invalid SQL.
    if (!sheet_of_query(text, sheet_name))
        return engine_->fail(err::invalid_sql);
    *pp = new querydef_impl(this, std::move(sheet_name));
    return S_OK;
}

// ---- opening a workbook ---------------------------------------------------------------------

// "Excel 5.0;" or "Excel 8.0;", letter case and spaces around ignored; false
// for any other driver.
bool excel_version(std::u16string_view connect, biff_version& v)
{
    // Only the text before the first ';' is compared (or the whole string if there is none). "
    // excel 8.0 ;DATABASE=x" gives biff8, and an empty string gives false.
    const auto semi = connect.find(u';');
    std::u16string_view kind = connect.substr(0, semi);
    while (!kind.empty() && u_isspace(kind.front()))
        kind.remove_prefix(1);
    while (!kind.empty() && u_isspace(kind.back()))
        kind.remove_suffix(1);
    if (equal_ignoring_case(kind, u"Excel 5.0")) {
        v = biff_version::biff5;
        return true;
    }
    if (equal_ignoring_case(kind, u"Excel 8.0")) {
        v = biff_version::biff8;
        return true;
    }
    return false;
}

HRESULT engine_impl::OpenDatabase(BSTR name, VARIANT, VARIANT read_only, VARIANT connect, DAODatabase** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    std::u16string con;
    bool ro = false;
    // The options argument is ignored. Read-only defaults to false.
    if ((!missing(connect) && !as_text(connect, con)) || (!missing(read_only) && !as_bool(read_only, ro)))
        return fail(err::invalid_argument);
    biff_version v{};
    // A missing or empty connect string fails here with installable_isam.
    if (!excel_version(con, v))
        return fail(err::installable_isam);
    const std::u16string path16 = from_bstr(name);
    // The path must be non-empty and must not contain an embedded null.
    if (path16.empty() || path16.find(u'\0') != std::u16string::npos)
        return fail(err::invalid_path, path16);
    open_workbook wb;
    // The open is done by this engine's set in books_, where the engine's flushes and its
    // destructor reach the workbook.
    if (const file_error e = books_.open(utf8(path16), v, ro, wb); e.number)
        return fail(e.number, e.subject);
    *pp = new database_impl(this, std::move(wb), ro);
    return S_OK;
}

}  // namespace
}  // namespace jet

// Only the DAO 3.6 engine class and its one interface are offered. The new engine's initial
// reference goes to the caller.
HRESULT DaoCreateDBEngine(REFCLSID rclsid, const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(rclsid == CLSID_DAO36_DBEngine))
        return REGDB_E_CLASSNOTREG;
    if (!(riid == IID_DAO_DBEngine))
        return E_NOINTERFACE;
    *ppv = static_cast<DAODBEngine*>(new jet::engine_impl);
    return S_OK;
}

// Flushes through workbook_set::flush_every_set, not through any one engine. Both out parameters
// are optional. The description is null on success, and otherwise it is a BSTR that the caller
// must free.
HRESULT JetFlushWorkbooks(long* number, BSTR* description)
{
    const jet::file_error e = jet::workbook_set::flush_every_set();
    if (number)
        *number = e.number;
    if (description)
        *description = e.number ? jet::to_bstr(jet::utf16(jet::dao_description(e.number, e.subject))) : nullptr;
    return e.number ? jet::dao_hresult(e.number) : S_OK;
}

HRESULT JetFlushWorkbook(DAODBEngine* engine, BSTR path, long* number, BSTR* description)
{
    if (!engine)
        return E_POINTER;
    // Every DBEngine is one of ours.
    auto& books = static_cast<jet::engine_impl*>(engine)->books();
    // Only the workbook at this path in this engine's own set is flushed. The path is converted
    // from UTF-16 to UTF-8 first.
    const jet::file_error e = books.flush(jet::utf8(jet::from_bstr(path)));
    if (number)
        *number = e.number;
    if (description)
        *description = e.number ? jet::to_bstr(jet::utf16(jet::dao_description(e.number, e.subject))) : nullptr;
    return e.number ? jet::dao_hresult(e.number) : S_OK;
}

// Discarding reports no error, so this always returns S_OK.
HRESULT JetDiscardWorkbook(BSTR path)
{
    jet::workbook_set::discard_in_every_set(jet::utf8(jet::from_bstr(path)));
    return S_OK;
}
