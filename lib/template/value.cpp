/*
 * Holds the values that templates compute with and print, and the lookup of fields by name. A
 * Value pairs kind_ with a matching alternative in v_, so the two must be set together; the As
 * functions give a neutral result for another kind. Field names become small numbers through
 * Intern, RecordType::Add uses them as index for its accessors, and Value::Field finds a record's
 * field by that number but a map's entry by its text.
 */
#include "template/value.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace orvanta::tmpl {

namespace {

struct SymbolTable {
    std::mutex mu;  // guards names and ids
    // The keys of ids are views into these strings. A deque does not move its elements when it
    // grows at the end; in a vector, short texts stored inside the string object would move and
    // leave the keys dangling.
    std::deque<std::string> names;
    std::unordered_map<std::string_view, std::uint32_t> ids;
};

SymbolTable& symbols() {
    static SymbolTable* t = new SymbolTable();  // never destroyed: used until exit
    return *t;
}

}  // namespace

// Numbers count up from 0 in order of first use and are not given out again, so they can serve as
// index. Search and insert share one lock, otherwise two threads could give one name two numbers.
std::uint32_t Intern(std::string_view name) {
    SymbolTable& t = symbols();
    std::lock_guard lock(t.mu);
    auto it = t.ids.find(name);
    if (it != t.ids.end()) return it->second;
    auto id = static_cast<std::uint32_t>(t.names.size());
    t.names.emplace_back(name);
    // The key must view the stored copy, not the parameter, whose text may be gone after the call.
    t.ids.emplace(t.names.back(), id);
    return id;
}

Value Value::Borrowed(std::string_view s, std::shared_ptr<const void> keeper) {
    Value v;
    v.kind_ = Kind::text;
    // The kind is text but no string is stored, so text must be read through AsText. The keeper
    // holds the owner of the characters alive; if it is empty, the caller must do so.
    v.v_ = Borrow{s, std::move(keeper)};
    return v;
}

// A floating value is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
std::int64_t Value::AsInt() const {
    if (kind_ == Kind::integer) return std::get<std::int64_t>(v_);
    if (kind_ == Kind::floating) {
        double d = std::get<double>(v_);
        // Out of range or NaN gives 0 rather than undefined behaviour.
        return d > -9.2e18 && d < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    }
    return 0;
}

double Value::AsFloat() const {
    if (kind_ == Kind::floating) return std::get<double>(v_);
    if (kind_ == Kind::integer) return static_cast<double>(std::get<std::int64_t>(v_));
    return 0;
}

// Other kinds give one shared empty list, so callers can loop without checking first.
const List& Value::AsList() const {
    static const List empty;
    return kind_ == Kind::list ? *std::get<ListPtr>(v_) : empty;
}

const Map& Value::AsMap() const {
    static const Map empty;
    return kind_ == Kind::map ? *std::get<MapPtr>(v_) : empty;
}

// Goes by what is stored, not by kind_, so owned and borrowed text work alike. The view must not
// outlive this value or the text it borrows.
std::string_view Value::AsText() const {
    if (const auto* s = std::get_if<std::string>(&v_)) return *s;
    if (const auto* b = std::get_if<Borrow>(&v_)) return b->view;
    return {};
}

bool Value::Truthy() const {
    switch (kind_) {
        case Kind::null:
            return false;
        case Kind::boolean:
            return AsBool();
        case Kind::integer:
            return AsInt() != 0;
        case Kind::floating:
            return std::get<double>(v_) != 0.0;
        case Kind::text:
        case Kind::html:
        case Kind::url:
            return !AsText().empty();
        case Kind::list:
            return !AsList().empty();
        case Kind::map:
            return !AsMap().empty();
        case Kind::record:
            // True even if all its fields are empty.
            return true;
    }
    return false;
}

void Value::AppendText(std::string& out) const {
    // Large enough for both uses: a 64-bit integer takes at most 20 characters and the shortest
    // form of a double at most 24.
    char buf[64];
    switch (kind_) {
        case Kind::null:
            return;
        case Kind::boolean:
            out += AsBool() ? "true" : "false";
            return;
        case Kind::integer: {
            auto r = std::to_chars(buf, buf + sizeof buf, AsInt());
            out.append(buf, r.ptr);
            return;
        }
        case Kind::floating: {
            double d = std::get<double>(v_);
            if (std::isnan(d)) {
                out += "NaN";
            } else if (std::isinf(d)) {
                out += d > 0 ? "+Inf" : "-Inf";
            } else {
                // Gives the shortest text that reads back as the same number: 1.5 stays 1.5, but
                // 100000 becomes 1e+05.
                auto r = std::to_chars(buf, buf + sizeof buf, d);
                out.append(buf, r.ptr);
            }
            return;
        }
        case Kind::text:
        case Kind::html:
        case Kind::url:
            out += AsText();
            return;
        case Kind::list: {
            out += '[';
            bool first = true;
            for (const Value& e : AsList()) {
                if (!first) out += ' ';
                first = false;
                e.AppendText(out);
            }
            out += ']';
            return;
        }
        case Kind::map: {
            out += "map[";
            bool first = true;
            for (const auto& [k, e] : AsMap()) {
                if (!first) out += ' ';
                first = false;
                out += k;
                out += ':';
                e.AppendText(out);
            }
            out += ']';
            return;
        }
        case Kind::record: {
            const RecordType* t = recordType();
            out += '{';
            if (t != nullptr) {
                bool first = true;
                const auto& r = std::get<RecordRef>(v_);
                for (const auto& [name, sym] : t->fieldNames()) {
                    if (!first) out += ' ';
                    first = false;
                    // Writes values without their names, as in {12 Printer}, and runs computed
                    // properties as well.
                    if (const RecordType::Accessor* a = t->Find(sym)) (*a)(r.object, r.keeper).AppendText(out);
                }
            }
            out += '}';
            return;
        }
    }
}

std::string Value::ToText() const {
    std::string s;
    AppendText(s);
    return s;
}

// A key missing from a map gives null with found still true; found turns false for an unknown
// record field or a kind without fields.
Value Value::Field(std::uint32_t symbol, std::string_view name, bool& found) const {
    found = true;
    if (kind_ == Kind::map) {
        const Map& m = AsMap();
        auto it = m.find(name);
        return it == m.end() ? Value() : it->second;
    }
    if (kind_ == Kind::record) {
        const auto& r = std::get<RecordRef>(v_);
        const RecordType::Accessor* a = r.type ? r.type->Find(symbol) : nullptr;
        if (a == nullptr) {
            found = false;
            return Value();
        }
        // A plain member gives what its accessor gives, without the call.
        const RecordType::Plain& plain = *r.type->FindPlain(symbol);
        // The text is not copied; passing on the record's keeper lets the result outlive the
        // record value it came from.
        if (plain.text()) return Borrowed(plain.Text(r.object), r.keeper);
        if (plain.integer()) return Value(plain.Integer(r.object));
        if (plain.kind == RecordType::Plain::Kind::flag) return Value(plain.Flag(r.object));
        return (*a)(r.object, r.keeper);
    }
    found = false;
    return Value();
}

Value Value::FieldByName(std::string_view name, bool& found) const {
    if (kind_ == Kind::record && recordType() != nullptr) {
        for (const auto& [n, sym] : recordType()->fieldNames())
            if (n == name) return Field(sym, name, found);
        found = false;
        return Value();
    }
    // The 0 is never looked up: a map goes by the name, and a record gets here only without a
    // type.
    return Field(0, name, found);
}

std::string_view Value::TypeName() const {
    switch (kind_) {
        case Kind::null:
            return "nil";
        case Kind::boolean:
            return "bool";
        case Kind::integer:
            return "integer";
        case Kind::floating:
            return "float";
        case Kind::text:
            return "text";
        case Kind::html:
            return "HTML";
        case Kind::url:
            return "URL";
        case Kind::list:
            return "list";
        case Kind::map:
            return "map";
        case Kind::record:
            return recordType() ? std::string_view(recordType()->name()) : "unregistered record";
    }
    return "?";
}

void RecordType::Add(std::string_view name, Accessor a, Plain plain) {
    std::uint32_t sym = Intern(name);
    // Slots for other types' names stay null: symbol 7 in an empty table makes eight slots.
    if (sym >= bySymbol_.size()) bySymbol_.resize(sym + 1, nullptr);
    // Only a new name joins the order, so a replaced field keeps its place and is listed once.
    if (bySymbol_[sym] == nullptr) order_.emplace_back(std::string(name), sym);
    // A later definition replaces the earlier one.
    bySymbol_[sym] = &entries_.emplace_back(Entry{std::move(a), std::move(plain)});
}

}  // namespace orvanta::tmpl
