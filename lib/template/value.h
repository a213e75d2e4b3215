// Values that templates read: a small variant plus registered records.
//
// Namespace orvanta::tmpl, because `template` is a C++ keyword.
//
// A Value is null, a flag, an integer, a floating-point number, a text, ready
// HTML (inserted without escaping in HTML text), a trusted URL (passes the
// scheme check of URL attributes), a list, a table from text to value, or a
// record. Integers and texts stay distinct: 1 and "1" are different values.
//
// Lists, tables and records are shared and immutable once wrapped in a Value,
// so copying a Value never copies their contents and a Value may be read from
// many threads at once.
//
// Records let a C++ struct show named fields and computed properties to
// templates without building a table per render:
//
//     RecordBuilder<Ticket>("Ticket")
//         .Field("ID", &Ticket::id)
//         .Field("Onderwerp", &Ticket::onderwerp)
//         .Property("OverDeadline", [](const Ticket& t) { return Value(t.deadline < now()); })
//         .Register();
//     Value v = Value::Record(std::make_shared<const Ticket>(t));  // shares ownership
//     Value r = Value::Ref(t);   // borrows: t must outlive every use of r
//
// Register each type once at start-up, before any Value of it is read; the
// registry is read without a lock afterwards.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvanta::tmpl {

class Value;
class RecordType;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

// Process-wide numbers for field names, so that a record's field is found by
// an integer compare instead of a text compare. Thread-safe.
std::uint32_t Intern(std::string_view name);

class Value {
  public:
    enum class Kind : std::uint8_t { null, boolean, integer, floating, text, html, url, list, map, record };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::boolean), v_(b) {}
    template <class T>
    requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)Value(T i)
        : kind_(Kind::integer), v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : kind_(Kind::floating), v_(d) {}
    Value(float d) : kind_(Kind::floating), v_(static_cast<double>(d)) {}
    Value(std::string s) : kind_(Kind::text), v_(std::move(s)) {}
    Value(std::string_view s) : kind_(Kind::text), v_(std::string(s)) {}
    Value(const char* s) : kind_(Kind::text), v_(std::string(s)) {}
    Value(List l) : kind_(Kind::list), v_(std::make_shared<const List>(std::move(l))) {}
    Value(Map m) : kind_(Kind::map), v_(std::make_shared<const Map>(std::move(m))) {}

    // Ready HTML: written without escaping in HTML text, escaped elsewhere.
    static Value Html(std::string s) { return Value(Kind::html, std::move(s)); }
    // A URL trusted to be safe at the start of a URL attribute.
    static Value Url(std::string s) { return Value(Kind::url, std::move(s)); }
    // A text that points into memory kept alive by `keeper` (or by the caller
    // when keeper is empty). Used by record fields to avoid copying.
    static Value Borrowed(std::string_view s, std::shared_ptr<const void> keeper);

    template <class T>
    static Value Record(std::shared_ptr<const T> p);
    template <class T>
    static Value Ref(const T& r);

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::null; }
    // Text, ready HTML and trusted URL all carry characters.
    bool IsTextual() const { return kind_ == Kind::text || kind_ == Kind::html || kind_ == Kind::url; }
    bool IsNumber() const { return kind_ == Kind::integer || kind_ == Kind::floating; }

    // Accessors. Each reads its own kind and gives an empty or zero result for
    // any other kind (AsInt and AsFloat convert between the two number kinds).
    bool AsBool() const { return kind_ == Kind::boolean && std::get<bool>(v_); }
    std::int64_t AsInt() const;
    double AsFloat() const;
    std::string_view AsText() const;
    const List& AsList() const;
    const Map& AsMap() const;
    const RecordType* recordType() const { return kind_ == Kind::record ? std::get<RecordRef>(v_).type : nullptr; }
    const void* recordObject() const { return kind_ == Kind::record ? std::get<RecordRef>(v_).object : nullptr; }
    // The record as T, or null when this is not a record of type T.
    template <class T>
    const T* As() const;

    // false, 0, 0.0, "", null and an empty list or table are false; the rest true.
    bool Truthy() const;
    // The default text form: "" for null, "true"/"false", decimal numbers,
    // the characters of a text, "[a b]" for a list, "map[k:v]" for a table.
    void AppendText(std::string& out) const;
    std::string ToText() const;
    // A field of a record or the entry of a table by name; null for a missing
    // table key. `found` is false when a record has no such field.
    Value Field(std::uint32_t symbol, std::string_view name, bool& found) const;
    // As Field, by name only (for names that come from data, as in `index`).
    Value FieldByName(std::string_view name, bool& found) const;
    // Short name of the kind for error texts ("text", "integer", record type name...).
    std::string_view TypeName() const;

  private:
    struct Borrow {
        std::string_view view;
        std::shared_ptr<const void> keeper;
    };
    struct RecordRef {
        const RecordType* type = nullptr;
        const void* object = nullptr;
        std::shared_ptr<const void> keeper;
    };
    using ListPtr = std::shared_ptr<const List>;
    using MapPtr = std::shared_ptr<const Map>;

    Value(Kind k, std::string s) : kind_(k), v_(std::move(s)) {}
    static Value MakeRecord(const RecordType* type, const void* object, std::shared_ptr<const void> keeper) {
        Value v;
        v.kind_ = Kind::record;
        v.v_ = RecordRef{type, object, std::move(keeper)};
        return v;
    }
    template <class T>
    friend class RecordBuilder;

    Kind kind_ = Kind::null;
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Borrow, ListPtr, MapPtr, RecordRef> v_;
};

// The fields and properties of one registered struct type.
class RecordType {
  public:
    // Reads one field of the object; keeper keeps the object alive (may be empty).
    using Accessor = std::function<Value(const void* object, const std::shared_ptr<const void>& keeper)>;
    // A plain data member, read straight from the object without building a
    // Value: where it lies in the object and what it is. Members of other
    // types have kind none and are read through their Accessor.
    struct Plain {
        enum class Kind : std::uint8_t { none, string, view, flag, int32, int64 };
        Kind kind = Kind::none;
        std::size_t offset = 0;

        bool text() const { return kind == Kind::string || kind == Kind::view; }
        bool integer() const { return kind == Kind::int32 || kind == Kind::int64; }
        std::string_view Text(const void* object) const {
            return kind == Kind::string ? std::string_view(at<std::string>(object)) : at<std::string_view>(object);
        }
        std::int64_t Integer(const void* object) const {
            return kind == Kind::int32 ? at<std::int32_t>(object) : at<std::int64_t>(object);
        }
        bool Flag(const void* object) const { return at<bool>(object); }

      private:
        template <class M>
        const M& at(const void* object) const {
            return *reinterpret_cast<const M*>(static_cast<const char*>(object) + offset);
        }
    };

    explicit RecordType(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    // Null when the type has no field of that name.
    const Accessor* Find(std::uint32_t symbol) const {
        return symbol < bySymbol_.size() && bySymbol_[symbol] ? &bySymbol_[symbol]->get : nullptr;
    }
    // The plain readers of a field; null when the type has no such field.
    const Plain* FindPlain(std::uint32_t symbol) const {
        return symbol < bySymbol_.size() && bySymbol_[symbol] ? &bySymbol_[symbol]->plain : nullptr;
    }
    // Field names in the order they were added (for JSON output).
    const std::vector<std::pair<std::string, std::uint32_t>>& fieldNames() const { return order_; }

    void Add(std::string_view name, Accessor a) { Add(name, std::move(a), Plain()); }
    void Add(std::string_view name, Accessor a, Plain plain);

  private:
    std::string name_;
    struct Entry {
        Accessor get;
        Plain plain;
    };
    std::deque<Entry> entries_;           // stable addresses
    std::vector<const Entry*> bySymbol_;  // indexed by symbol; null where no field
    std::vector<std::pair<std::string, std::uint32_t>> order_;
};

namespace detail {
template <class T>
struct RecordSlot {
    static inline const RecordType* type = nullptr;
};
}  // namespace detail

// Describes a struct T for templates. Call Register() once, at start-up.
template <class T>
class RecordBuilder {
  public:
    explicit RecordBuilder(std::string name) : type_(std::make_unique<RecordType>(std::move(name))) {}

    // A data member: texts are lent (not copied), integers, flags, floating
    // point numbers and Values are read as such, a registered struct becomes
    // a record sharing the owner's lifetime.
    template <class M>
    RecordBuilder& Field(std::string_view name, M T::*member) {
        constexpr bool isText = std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>;
        RecordType::Accessor get = [member](const void* obj, const std::shared_ptr<const void>& keeper) -> Value {
            const M& m = static_cast<const T*>(obj)->*member;
            if constexpr (isText) {
                return Value::Borrowed(std::string_view(m), keeper);
            } else if constexpr (std::is_same_v<M, bool> || std::is_integral_v<M> || std::is_floating_point_v<M> ||
                                 std::is_same_v<M, Value>) {
                return Value(m);
            } else {
                const RecordType* t = detail::RecordSlot<M>::type;
                return Value::MakeRecord(t, &m, keeper);
            }
        };
        RecordType::Plain plain;
        using Kind = RecordType::Plain::Kind;
        if constexpr (std::is_same_v<M, std::string>)
            plain.kind = Kind::string;
        else if constexpr (std::is_same_v<M, std::string_view>)
            plain.kind = Kind::view;
        else if constexpr (std::is_same_v<M, bool>)
            plain.kind = Kind::flag;
        else if constexpr (std::is_same_v<M, std::int32_t>)
            plain.kind = Kind::int32;
        else if constexpr (std::is_same_v<M, std::int64_t>)
            plain.kind = Kind::int64;
        if (plain.kind != Kind::none) plain.offset = memberOffset(member);
        type_->Add(name, std::move(get), std::move(plain));
        return *this;
    }

    // A computed property: fn(const T&) -> Value, called on every read.
    template <class F>
    RecordBuilder& Property(std::string_view name, F fn) {
        type_->Add(name, [fn = std::move(fn)](const void* obj, const std::shared_ptr<const void>&) -> Value {
            return Value(fn(*static_cast<const T*>(obj)));
        });
        return *this;
    }

    // Makes the type known to Value::Record / Value::Ref. The type lives for
    // the rest of the process.
    const RecordType& Register() {
        detail::RecordSlot<T>::type = type_.release();
        return *detail::RecordSlot<T>::type;
    }

  private:
    // Where the member lies in T. In the Itanium C++ ABI, which GCC and Clang
    // follow, a pointer to a data member holds exactly this offset.
    template <class M>
    static std::size_t memberOffset(M T::*member) {
        static_assert(sizeof(member) == sizeof(std::ptrdiff_t));
        return static_cast<std::size_t>(std::bit_cast<std::ptrdiff_t>(member));
    }

    std::unique_ptr<RecordType> type_;
};

template <class T>
Value Value::Record(std::shared_ptr<const T> p) {
    const T* raw = p.get();
    if (raw == nullptr) return Value();
    return MakeRecord(detail::RecordSlot<T>::type, raw, std::move(p));
}

template <class T>
Value Value::Ref(const T& r) {
    return MakeRecord(detail::RecordSlot<T>::type, &r, nullptr);
}

template <class T>
const T* Value::As() const {
    if (kind_ != Kind::record || detail::RecordSlot<T>::type == nullptr || recordType() != detail::RecordSlot<T>::type)
        return nullptr;
    return static_cast<const T*>(recordObject());
}

}  // namespace orvanta::tmpl
