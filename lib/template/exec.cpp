// Executes parsed trees. One Executor per Execute call; the trees are only read.
#include <algorithm>
#include <array>

#include "template/internal.h"
#include "text/format.h"

namespace orvanta::tmpl::detail {

namespace {

// Counts template calls alone, while kMaxNesting counts these and blocks together. The check in
// run comes before depth_ is raised, so 100 calls may be open at once and the one inside them
// fails.
constexpr int kMaxCallDepth = 100;
// Nested blocks and template calls together; keeps the stack small enough
// for any thread, also under the sanitizers.
constexpr int kMaxNesting = 1000;

// How a body ended. break_ and continue_ nodes return their value up through the enclosing if and
// with blocks until runRange takes it. A called template's flow is dropped at the call, so a break
// there can't end a loop of the caller.
enum class Flow { normal, breakLoop, continueLoop };

// Results kept per call site of a steady function. A site whose arguments keep
// changing (a date per row) stops being looked at once this many are kept.
constexpr std::size_t kKeptPerSite = 16;

// Whether a value can be an argument of a kept call: compared cheaply and
// holding nothing large.
bool scalar(const Value& v) {
    return v.kind() != Value::Kind::list && v.kind() != Value::Kind::map && v.kind() != Value::Kind::record;
}

// The same scalar value: the same kind and the same content (1 and "1" differ,
// as do a text and the same characters as ready HTML).
bool same(const Value& a, const Value& b) {
    // Kinds are compared first, so the accessors below read both values as the one kind they
    // share.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Value::Kind::null:
            return true;
        case Value::Kind::boolean:
            return a.AsBool() == b.AsBool();
        case Value::Kind::integer:
            return a.AsInt() == b.AsInt();
        case Value::Kind::floating:
            return a.AsFloat() == b.AsFloat();
        case Value::Kind::text:
        case Value::Kind::html:
        case Value::Kind::url:
            return a.AsText() == b.AsText();
        // Lists, maps and records end here. Answering false means such a value could never be
        // taken for a kept argument.
        default:
            return false;
    }
}

// Owns copies of its arguments, because the originals sit in the Executor's args_ and are popped
// when the call ends.
struct Kept {
    std::vector<Value> args;
    Value result;
};

// The calls kept at one call site.
struct Site {
    std::vector<Kept> kept;
    bool closed = false;  // full: neither looked at nor added to any more

    // A linear scan over at most kKeptPerSite entries. Calls with a different number of arguments
    // don't match. The pointer leads into `kept`, so a later keep at this site may invalidate it;
    // callers use or copy the result at once.
    const Value* find(std::span<const Value> args) const {
        for (const Kept& k : kept)
            if (std::ranges::equal(k.args, args, same)) return &k.result;
        return nullptr;
    }
    void keep(std::span<const Value> args, const Value& result) {
        // The first 16 distinct calls are stored. The 17th stores nothing and closes the site,
        // after which call() runs the function directly without searching here.
        if (kept.size() >= kKeptPerSite) {
            closed = true;
            return;
        }
        kept.push_back({std::vector<Value>(args.begin(), args.end()), result});
    }
};

// The variables of one running template. Each template call builds its own Frame, so a called
// template can't see or change the caller's variables. Slot 0 holds the data the template was
// started with.
struct Frame {
    const Tree* tree;
    std::vector<Value> slots;
};

std::string kindPair(const Value& a, const Value& b) {
    return std::string(a.TypeName()) + " and " + std::string(b.TypeName());
}

// Equality for eq/ne: numbers by value, texts by characters, flags, nil.
Uitkomst<bool> equal(const Value& a, const Value& b) {
    // Nil equals nil and nothing else; against a value of another kind the answer is false, not an
    // error.
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    // Two integers are compared as integers because a double can't hold every 64-bit one:
    // 9007199254740993 and 9007199254740992 would come out equal as floats. A mixed pair goes
    // through AsFloat below.
    if (a.kind() == Value::Kind::integer && b.kind() == Value::Kind::integer) return a.AsInt() == b.AsInt();
    if (a.IsNumber() && b.IsNumber()) return a.AsFloat() == b.AsFloat();
    if (a.IsTextual() && b.IsTextual()) return a.AsText() == b.AsText();
    if (a.kind() == Value::Kind::boolean && b.kind() == Value::Kind::boolean) return a.AsBool() == b.AsBool();
    return fout("incompatible types for comparison: " + kindPair(a, b));
}

// -1, 0 or 1 for lt/le/gt/ge: numbers and texts only.
Uitkomst<int> compare(const Value& a, const Value& b) {
    // Kept apart from the float case for the same reason as in equal: large integers would lose
    // their last digits.
    if (a.kind() == Value::Kind::integer && b.kind() == Value::Kind::integer)
        return a.AsInt() < b.AsInt() ? -1 : a.AsInt() > b.AsInt() ? 1 : 0;
    if (a.IsNumber() && b.IsNumber()) return a.AsFloat() < b.AsFloat() ? -1 : a.AsFloat() > b.AsFloat() ? 1 : 0;
    if (a.IsTextual() && b.IsTextual()) {
        // compare() promises no more than a sign, so its result is brought back to -1, 0 or 1.
        int c = a.AsText().compare(b.AsText());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return fout("incompatible types for comparison: " + kindPair(a, b));
}

// Strict on purpose of the index rules: a float or a text holding digits is refused, not
// converted. `what` names the function in the message.
Uitkomst<std::int64_t> intArg(const Value& v, std::string_view what) {
    if (v.kind() != Value::Kind::integer)
        return fout(std::string(what) + ": index must be an integer, not " + std::string(v.TypeName()));
    return v.AsInt();
}

// Go's Sprint: a space between operands when neither is a text.
void sprint(std::string& out, std::span<const Value> args) {
    // For the arguments "a", 1, 2 this gives "a1 2": no space next to the text, one between the
    // two numbers.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && !args[i].IsTextual() && !args[i - 1].IsTextual()) out += ' ';
        args[i].AppendText(out);
    }
}

// Typed as a Value result, though it yields nothing but an error, so that a built-in can return it
// directly.
Uitkomst<Value> wantArgs(std::string_view name, std::span<const Value> a, std::size_t n) {
    return fout("wrong number of arguments for " + std::string(name) + ": want " + std::to_string(n) + ", got " +
                std::to_string(a.size()));
}

// Runs a built-in on arguments that are already evaluated. Errors carry no file or line here;
// call() adds these together with the function's name.
Uitkomst<Value> callBuiltin(Builtin b, std::string_view name, std::span<const Value> a) {
    switch (b) {
        case Builtin::not_:
            if (a.size() != 1) return wantArgs(name, a, 1);
            return Value(!a[0].Truthy());
        // True when the first argument equals one of the others. It stops at the first match, so
        // `eq 1 1 "x"` is true, while `eq 1 "x" 1` fails on the incompatible pair before it gets
        // to the last argument.
        case Builtin::eq: {
            if (a.size() < 2) return fout(std::string("missing argument for comparison"));
            for (std::size_t i = 1; i < a.size(); ++i)
                if (PROBEER(equal(a[0], a[i]))) return Value(true);
            return Value(false);
        }
        case Builtin::ne: {
            if (a.size() != 2) return wantArgs(name, a, 2);
            return Value(!PROBEER(equal(a[0], a[1])));
        }
        case Builtin::lt:
        case Builtin::le:
        case Builtin::gt:
        case Builtin::ge: {
            if (a.size() != 2) return wantArgs(name, a, 2);
            int c = PROBEER(compare(a[0], a[1]));
            bool r = b == Builtin::lt ? c < 0 : b == Builtin::le ? c <= 0 : b == Builtin::gt ? c > 0 : c >= 0;
            return Value(r);
        }
        // For a text this is the size in bytes, not in characters: "é" in UTF-8 counts as 2.
        case Builtin::len: {
            if (a.size() != 1) return wantArgs(name, a, 1);
            const Value& v = a[0];
            if (v.IsTextual()) return Value(static_cast<std::int64_t>(v.AsText().size()));
            if (v.kind() == Value::Kind::list) return Value(static_cast<std::int64_t>(v.AsList().size()));
            if (v.kind() == Value::Kind::map) return Value(static_cast<std::int64_t>(v.AsMap().size()));
            return fout("len of " + std::string(v.TypeName()));
        }
        // Goes one level deeper per further argument: `index x 2 "naam"` takes element 2 of x and
        // then its entry "naam". With x alone it returns x itself.
        case Builtin::index: {
            if (a.empty()) return wantArgs(name, a, 1);
            Value v = a[0];
            for (std::size_t i = 1; i < a.size(); ++i) {
                const Value& k = a[i];
                if (v.kind() == Value::Kind::list) {
                    std::int64_t n = PROBEER(intArg(k, "index"));
                    // The sign is tested before the cast, which would turn a negative index into a
                    // huge one.
                    if (n < 0 || static_cast<std::size_t>(n) >= v.AsList().size())
                        return fout("index out of range: " + std::to_string(n));
                    // The element lives inside the list that v holds, so it is copied to a new
                    // Value before v is replaced.
                    v = Value(v.AsList()[static_cast<std::size_t>(n)]);
                } else if ((v.kind() == Value::Kind::map || v.kind() == Value::Kind::record) && k.IsTextual()) {
                    bool found = false;
                    Value next = v.FieldByName(k.AsText(), found);
                    if (!found) return fout(std::string(v.TypeName()) + " has no field " + std::string(k.AsText()));
                    v = std::move(next);
                } else {
                    return fout("can't index item of type " + std::string(v.TypeName()) + " with " +
                                std::string(k.TypeName()));
                }
            }
            return v;
        }
        // Takes the half-open part from:to, with 0 and the size as defaults. `slice "hello" 1 3`
        // gives "el"; equal bounds give an empty result. Bounds in a text count bytes.
        case Builtin::slice: {
            if (a.empty() || a.size() > 3) return fout(std::string("wrong number of arguments for slice"));
            const Value& v = a[0];
            std::size_t size;
            if (v.IsTextual())
                size = v.AsText().size();
            else if (v.kind() == Value::Kind::list)
                size = v.AsList().size();
            else
                return fout("can't slice item of type " + std::string(v.TypeName()));
            std::int64_t from = a.size() > 1 ? PROBEER(intArg(a[1], "slice")) : 0;
            std::int64_t to = a.size() > 2 ? PROBEER(intArg(a[2], "slice")) : static_cast<std::int64_t>(size);
            // Together these tests give 0 <= from <= to <= size. The casts, the substr and the
            // iterator arithmetic below rely on that.
            if (from < 0 || to < from || static_cast<std::size_t>(to) > size)
                return fout("slice index out of range: " + std::to_string(from) + ":" + std::to_string(to));
            auto f = static_cast<std::size_t>(from), t = static_cast<std::size_t>(to);
            if (v.IsTextual()) return Value(std::string(v.AsText().substr(f, t - f)));
            return Value(List(v.AsList().begin() + static_cast<std::ptrdiff_t>(f),
                              v.AsList().begin() + static_cast<std::ptrdiff_t>(t)));
        }
        case Builtin::print: {
            std::string s;
            sprint(s, a);
            return Value(std::move(s));
        }
        // The first argument is the format; the others are turned into text::Arg by kind. Flags,
        // integers and floats keep their type for the formatter, and whatever has no case of its
        // own goes in as its text.
        case Builtin::printf_: {
            if (a.empty() || !a[0].IsTextual()) return fout(std::string("printf needs a format text first"));
            std::vector<text::Arg> args;
            args.reserve(a.size() - 1);
            for (std::size_t i = 1; i < a.size(); ++i) {
                const Value& v = a[i];
                switch (v.kind()) {
                    case Value::Kind::null:
                        args.emplace_back(nullptr);
                        break;
                    case Value::Kind::boolean:
                        args.emplace_back(v.AsBool());
                        break;
                    case Value::Kind::integer:
                        args.emplace_back(v.AsInt());
                        break;
                    case Value::Kind::floating:
                        args.emplace_back(v.AsFloat());
                        break;
                    default:
                        args.emplace_back(v.ToText());
                        break;
                }
            }
            std::string s;
            text::FormatTo(s, a[0].AsText(), args);
            return Value(std::move(s));
        }
        case Builtin::urlquery: {
            std::string s;
            sprint(s, a);
            std::string out;
            AppendQueryEscaped(out, s);
            // Form encoding: a space is "+".
            std::string r;
            for (std::size_t i = 0; i < out.size(); ++i) {
                // compare() clamps to what is left of `out`, so the last one or two characters are
                // read without overrunning. On a match, i moves 2 here and 1 in the loop header,
                // past the whole "%20".
                if (out.compare(i, 3, "%20") == 0) {
                    r += '+';
                    i += 2;
                } else {
                    r += out[i];
                }
            }
            return Value(std::move(r));
        }
        // call() answers and/or itself, because these must be able to leave arguments unevaluated.
        // Should one arrive here, it is reported as unknown, like a name without a built-in.
        case Builtin::and_:
        case Builtin::or_:
        case Builtin::none:
            break;
    }
    return fout("unknown function " + std::string(name));
}

// Walks a tree and appends its output to out_. run handles the nodes and calls itself for blocks
// and called templates; values come from evalPipe, which goes through evalCommand to call or
// evalOperand, and from there to walkChain for fields. All levels share the counters, the argument
// stack args_, the caches and line_, the position that errors report. A failure travels up as a
// result and ends the run, but what was already written stays in out_.
class Executor {
  public:
    Executor(std::string& out, std::size_t maxSteps) : out_(out), maxSteps_(maxSteps) {}

    Leeg runTree(const Tree& t, const Value& dot) {
        // The tree must have at least one slot, since slot 0 takes the starting data. It keeps
        // that value while with and range pass another dot to their bodies.
        Frame f{&t, std::vector<Value>(static_cast<std::size_t>(t.slots))};
        f.slots[0] = dot;
        PROBEER(run(t.body, dot, f));
        return {};
    }

  private:
    // Reads line_ as it stands, so code that raises an error must have set it first. Evaluating a
    // nested pipe or running another template moves it, which is why several places set it again
    // just before failing.
    std::string where(const Frame& f) const {
        return f.tree->file + ":" + std::to_string(line_) + ": executing \"" + f.tree->name + "\"";
    }
    Fout error(const Frame& f, std::string_view msg) const { return Fout(where(f) + ": " + std::string(msg)); }

    // Runs the nodes in order until the end, an error, or a break or continue, which it returns to
    // the block around it. `dot` is held by reference and must outlive the run.
    Uitkomst<Flow> run(const std::vector<Node>& nodes, const Value& dot, Frame& f) {
        if (nesting_ >= kMaxNesting) return fout(error(f, "blocks and template calls nested too deeply"));
        ++nesting_;
        // Lowers the count on every way out, including the early returns on errors and loop
        // control. The limit is tested before the increment, so a refused run has nothing to undo.
        struct Leave {
            int& n;
            ~Leave() { --n; }
        } leave{nesting_};
        for (const Node& n : nodes) {
            // With maxSteps_ 0 there is no limit and nothing is counted. With a limit of 5, five
            // steps run and the sixth fails. Rows of a range count as steps too, see iteration.
            if (maxSteps_ != 0 && ++steps_ > maxSteps_) {
                line_ = n.line;
                return fout(error(f, "step limit reached"));
            }
            switch (n.kind) {
                case Node::Kind::text:
                    out_ += n.text;
                    break;
                case Node::Kind::action: {
                    if (n.pipe->simpleField) {
                        PROBEER(writeField(n, dot, f));
                        break;
                    }
                    // v may point at tmp, so tmp has to live until the value is written.
                    Value tmp;
                    const Value* v = nullptr;
                    PROBEER(evalPipe(*n.pipe, dot, f, true, tmp, v));
                    WriteEscaped(out_, *v, n.escaper);
                    break;
                }
                case Node::Kind::if_: {
                    bool holds = false;
                    PROBEER(condition(*n.pipe, dot, f, holds));
                    Flow fl = PROBEER(run(holds ? n.body : n.elseBody, dot, f));
                    if (fl != Flow::normal) return fl;
                    break;
                }
                case Node::Kind::with: {
                    // An own copy, not a pointer: the body uses it as dot through many
                    // evaluations, and an evaluator's pointer holds no longer than the next one.
                    // The else branch keeps the outer dot.
                    Value v;
                    PROBEER(evalPipe(*n.pipe, dot, f, true, v));
                    Flow fl = v.Truthy() ? PROBEER(run(n.body, v, f)) : PROBEER(run(n.elseBody, dot, f));
                    if (fl != Flow::normal) return fl;
                    break;
                }
                case Node::Kind::range: {
                    Flow fl = PROBEER(runRange(n, dot, f));
                    // Loop control inside the range body was already consumed by runRange. What
                    // arrives here comes from the range's else branch and belongs to an outer
                    // loop.
                    if (fl != Flow::normal) return fl;
                    break;
                }
                case Node::Kind::call: {
                    line_ = n.line;
                    Value v;
                    if (n.pipe) PROBEER(evalPipe(*n.pipe, dot, f, true, v));
                    if (depth_ >= kMaxCallDepth) {
                        // Evaluating the argument may have moved line_, so it is set back to the
                        // call before the error is built.
                        line_ = n.line;
                        return fout(error(f, "template calls nested deeper than " + std::to_string(kMaxCallDepth)));
                    }
                    ++depth_;
                    Frame inner{n.target, std::vector<Value>(static_cast<std::size_t>(n.target->slots))};
                    inner.slots[0] = v;
                    // The result is held, not passed through PROBEER, so that depth_ is lowered
                    // before a failure is returned. The error already names the inner template and
                    // its line and goes up unchanged.
                    auto r = run(n.target->body, v, inner);
                    --depth_;
                    if (!r) return fout(r.error());
                    break;
                }
                case Node::Kind::break_:
                    return Flow::breakLoop;
                case Node::Kind::continue_:
                    return Flow::continueLoop;
            }
        }
        return Flow::normal;
    }

    // Runs the body for one row. It counts a step of its own, so that a range with an empty body
    // also reaches the step limit.
    Uitkomst<Flow> iteration(const Node& n, const Value& key, const Value& elem, Frame& f) {
        if (maxSteps_ != 0 && ++steps_ > maxSteps_) {
            line_ = n.line;
            return fout(error(f, "step limit reached"));
        }
        const auto& decl = n.pipe->declared;
        // One declared variable receives the element; two receive the key or index first and then
        // the element. They are set again on each row, so a value the body assigned to them
        // doesn't carry over.
        if (decl.size() == 1) {
            f.slots[static_cast<std::size_t>(decl[0])] = elem;
        } else if (decl.size() == 2) {
            f.slots[static_cast<std::size_t>(decl[0])] = key;
            f.slots[static_cast<std::size_t>(decl[1])] = elem;
        }
        return run(n.body, elem, f);
    }

    Uitkomst<Flow> runRange(const Node& n, const Value& dot, Frame& f) {
        Value v;
        // Nothing is assigned here, because the declared variables belong to the rows and not to
        // the whole list. v is an own copy, so the elements stay in place while the body changes
        // variables.
        PROBEER(evalPipe(*n.pipe, dot, f, false, v));
        bool any = false;
        switch (v.kind()) {
            case Value::Kind::null:
                break;
            case Value::Kind::list: {
                const List& l = v.AsList();
                for (std::size_t i = 0; i < l.size(); ++i) {
                    any = true;
                    Flow fl = PROBEER(iteration(n, Value(static_cast<std::int64_t>(i)), l[i], f));
                    // Leaves the for loop, not the switch. A continue needs no code: the body has
                    // already ended, and the next row follows.
                    if (fl == Flow::breakLoop) break;
                }
                break;
            }
            case Value::Kind::map:
                for (const auto& [k, e] : v.AsMap()) {
                    any = true;
                    Flow fl = PROBEER(iteration(n, Value(k), e, f));
                    if (fl == Flow::breakLoop) break;
                }
                break;
            case Value::Kind::integer:
                // Counts from 0 up to but not including the number: `range 3` gives 0, 1, 2. Zero
                // or a negative number gives no rows and so the else branch.
                for (std::int64_t i = 0; i < v.AsInt(); ++i) {
                    any = true;
                    Value iv(i);
                    Flow fl = PROBEER(iteration(n, iv, iv, f));
                    if (fl == Flow::breakLoop) break;
                }
                break;
            default:
                line_ = n.line;
                return fout(error(f, "range can't iterate over " + std::string(v.TypeName())));
        }
        // Nil and empty collections arrive here too. `any` is set before the row runs, so a break
        // in the first row doesn't bring in the else branch. That branch runs with the outer dot.
        if (!any) return run(n.elseBody, dot, f);
        return Flow::normal;
    }

    // The evaluators point `res` at their result: at a value that already
    // exists (dot, a variable, a table entry, a literal, a kept result) where
    // they can, else at `tmp`, which they fill. The pointer is good until the
    // next evaluation, so callers use it at once or copy it.
    Leeg evalPipe(const Pipe& p, const Value& dot, Frame& f, bool assign, Value& tmp, const Value*& res) {
        line_ = p.line;
        // A single command may hand its pointer straight on, which saves a copy. In a longer
        // pipeline each result becomes the last argument of the next command, so it is kept in
        // prev.
        if (p.commands.size() == 1) {
            PROBEER(evalCommand(p.commands[0], dot, f, nullptr, tmp, res));
        } else {
            Value prev;
            for (std::size_t i = 0; i < p.commands.size(); ++i) {
                // An earlier command may have moved line_ through a nested pipe.
                line_ = p.line;
                Value next;
                const Value* r = nullptr;
                PROBEER(evalCommand(p.commands[i], dot, f, i > 0 ? &prev : nullptr, next, r));
                // r may point at prev itself, as when `and` returns its piped argument. The copy
                // is therefore complete before prev is replaced; a result in next can simply be
                // moved.
                prev = r == &next ? std::move(next) : Value(*r);
            }
            tmp = std::move(prev);
            res = &tmp;
        }
        if (assign)
            for (int slot : p.declared) {
                // Copied first: the result may live inside the value the slot holds now.
                Value v = *res;
                f.slots[static_cast<std::size_t>(slot)] = std::move(v);
            }
        return {};
    }

    // As above, with the result as a value of its own.
    Leeg evalPipe(const Pipe& p, const Value& dot, Frame& f, bool assign, Value& dst) {
        const Value* res = nullptr;
        PROBEER(evalPipe(p, dot, f, assign, dst, res));
        // The pointer may lead into a variable, a table or a kept result, so the value is copied
        // unless it was already built in dst.
        if (res != &dst) dst = Value(*res);
        return {};
    }

    // A function in front takes the other operands as arguments, followed by `final`, the value
    // from the previous command. The command must have at least one operand.
    Leeg evalCommand(const Command& c, const Value& dot, Frame& f, const Value* final, Value& tmp, const Value*& res) {
        const Operand& first = c.operands[0];
        if (first.kind == Operand::Kind::function)
            return call(first, std::span<const Operand>(c.operands).subspan(1), final, dot, f, tmp, res);
        return evalOperand(first, dot, f, tmp, res);
    }

    static const Value& base(const Operand& o, const Value& dot, const Frame& f) {
        return o.kind == Operand::Kind::variable ? f.slots[static_cast<std::size_t>(o.slot)] : dot;
    }

    // The plain readers of B in `{{.B}}` or `{{$x.B}}` when B is a member of
    // the record there (then `object` is that record); null otherwise.
    static const RecordType::Plain* plainMember(const Operand& o, const Value& dot, const Frame& f,
                                                const void*& object) {
        const Value& holder = base(o, dot, f);
        // A longer chain such as `.A.B` has to pass through another value, so it is left to
        // walkChain, as are records without a type description.
        if (o.chain.size() != 1 || holder.kind() != Value::Kind::record || holder.recordType() == nullptr)
            return nullptr;
        object = holder.recordObject();
        return holder.recordType()->FindPlain(o.chain[0].symbol);
    }

    // A text or whole-number member of a record is written straight from the
    // record, without building a Value.
    Leeg writeField(const Node& n, const Value& dot, Frame& f) {
        // This path bypasses evalPipe, which otherwise sets the line.
        line_ = n.pipe->line;
        const Operand& o = n.pipe->commands[0].operands[0];
        const void* object = nullptr;
        if (const RecordType::Plain* plain = plainMember(o, dot, f, object)) {
            if (plain->text()) {
                WriteEscapedText(out_, plain->Text(object), n.escaper);
                return {};
            }
            // WriteEscapedInteger can decline; the number then takes the general route below, like
            // flags, map entries and fields that don't exist.
            if (plain->integer() && WriteEscapedInteger(out_, plain->Integer(object), n.escaper)) return {};
        }
        Value tmp;
        const Value* v = nullptr;
        PROBEER(walkChain(base(o, dot, f), o.chain, f, tmp, v));
        WriteEscaped(out_, *v, n.escaper);
        return {};
    }

    // Whether an if's pipeline holds. A flag, number or text member of a record
    // (`{{if .Ongelezen}}`) is read where it stands, without building a Value.
    Leeg condition(const Pipe& p, const Value& dot, Frame& f, bool& holds) {
        // The shortcuts must agree with Truthy: a number holds when it isn't 0, a text when it
        // isn't empty. Otherwise the same field would decide differently when it comes through a
        // longer pipeline.
        if (p.simpleField) {
            line_ = p.line;
            const void* object = nullptr;
            if (const RecordType::Plain* plain = plainMember(p.commands[0].operands[0], dot, f, object)) {
                switch (plain->kind) {
                    // No plain reader for this member, so the pipeline is evaluated in full below.
                    case RecordType::Plain::Kind::none:
                        break;
                    case RecordType::Plain::Kind::flag:
                        holds = plain->Flag(object);
                        return {};
                    case RecordType::Plain::Kind::int32:
                    case RecordType::Plain::Kind::int64:
                        holds = plain->Integer(object) != 0;
                        return {};
                    case RecordType::Plain::Kind::string:
                    case RecordType::Plain::Kind::view:
                        holds = !plain->Text(object).empty();
                        return {};
                }
            }
        }
        Value tmp;
        const Value* v = nullptr;
        // Assigns as well, so a variable declared in the if has its value before either branch
        // runs.
        PROBEER(evalPipe(p, dot, f, true, tmp, v));
        holds = v->Truthy();
        return {};
    }

    // Follows a chain of field names from `base`. Nil and a missing map entry end it with nil,
    // whatever names remain, while a missing record field is an error. For `.A.B` on a map without
    // A the result is nil. An empty chain gives `base` itself.
    Leeg walkChain(const Value& base, std::span<const FieldName> chain, const Frame& f, Value& tmp, const Value*& res) {
        // Static, so that a pointer to it stays good after the return.
        static const Value null;
        const Value* v = &base;
        for (const FieldName& field : chain) {
            switch (v->kind()) {
                case Value::Kind::null:
                    res = &null;
                    return {};
                case Value::Kind::map:
                    v = mapEntry(*v, field);
                    if (v == nullptr) {
                        res = &null;
                        return {};
                    }
                    break;
                case Value::Kind::record: {
                    bool found = false;
                    // The next value holds the record itself, so `tmp` may be overwritten.
                    Value next = v->Field(field.symbol, field.name, found);
                    if (!found) return fout(error(f, std::string(v->TypeName()) + " has no field " + field.name));
                    tmp = std::move(next);
                    v = &tmp;
                    break;
                }
                default:
                    return fout(error(f, "can't read field " + field.name + " of " + std::string(v->TypeName())));
            }
        }
        res = v;
        return {};
    }

    // The entry `field` of table `table`, or null when it has none. A range body
    // reads the same entry of the same table (`$.Taal`) on every row, so each
    // place remembers its last answer; the remembered table is held, so that no
    // other table can take its address while the answer is kept.
    const Value* mapEntry(const Value& table, const FieldName& field) {
        // The place follows from the address of the field name in the tree. Dividing by its size
        // spreads neighbouring names over neighbouring places. Two names that share a place just
        // replace each other's answer, since h.field is checked.
        MapHit& h = mapHits_[reinterpret_cast<std::uintptr_t>(&field) / sizeof(FieldName) % mapHits_.size()];
        // h.field is compared first: in a place not yet used it is null, and h.table then isn't
        // read as a map. A remembered miss is an answer as well, with a null entry.
        if (h.field == &field && &h.table.AsMap() == &table.AsMap()) return h.entry;
        const Map& m = table.AsMap();
        auto it = m.find(field.name);
        h.table = table;
        h.field = &field;
        h.entry = it == m.end() ? nullptr : &it->second;
        return h.entry;
    }

    Leeg evalOperand(const Operand& o, const Value& dot, Frame& f, Value& tmp, const Value*& res) {
        switch (o.kind) {
            case Operand::Kind::dot:
                res = &dot;
                return {};
            case Operand::Kind::field:
                return walkChain(dot, o.chain, f, tmp, res);
            case Operand::Kind::variable:
                return walkChain(f.slots[static_cast<std::size_t>(o.slot)], o.chain, f, tmp, res);
            case Operand::Kind::literal:
                res = &o.literal;
                return {};
            case Operand::Kind::function:
                // A function used as an operand gets no arguments; to pass some, it must stand
                // first in a command, as in a nested pipe.
                return call(o, {}, nullptr, dot, f, tmp, res);
            case Operand::Kind::pipe: {
                Value inner;
                const Value* r = nullptr;
                // A nested pipe such as `(f x).Naam` is evaluated without assigning declared
                // variables; the chain behind it is then read from its result.
                PROBEER(evalPipe(*o.pipe, dot, f, false, inner, r));
                PROBEER(walkChain(*r, o.chain, f, tmp, res));
                // `inner` ends here: what points into it is copied out.
                if (r == &inner && res != &tmp) {
                    tmp = Value(*res);
                    res = &tmp;
                }
                return {};
            }
        }
        return {};
    }

    // Evaluates the arguments, runs a function or built-in and points res at the result. and/or go
    // their own way, because they evaluate one argument at a time.
    Leeg call(const Operand& fn, std::span<const Operand> argOps, const Value* final, const Value& dot, Frame& f,
              Value& tmp, const Value*& res) {
        if (fn.builtin == Builtin::and_ || fn.builtin == Builtin::or_) {
            if (argOps.empty() && final == nullptr)
                return fout(error(f, "wrong number of arguments for " + fn.name + ": want at least 1, got 0"));
            bool isAnd = fn.builtin == Builtin::and_;
            for (const Operand& op : argOps) {
                PROBEER(evalOperand(op, dot, f, tmp, res));
                // Stops at the first value that decides and returns that value, not a flag. `or ""
                // "x"` passes over the empty text and gives "x"; `and "" "x"` gives the empty text
                // and never evaluates "x". If none decides, the last value is the result.
                if (res->Truthy() != isAnd) return {};
            }
            // The piped value counts as the last argument, so it is the result when the others
            // haven't decided.
            if (final != nullptr) res = final;
            return {};
        }
        // args_ serves as one stack for all nested calls, which saves a vector per call. If the
        // second argument is itself a call, the first sits at 0, the inner call starts at 1, and
        // it shrinks the stack back to 1 before its result is pushed there.
        const std::size_t base = args_.size();
        struct Pop {
            std::vector<Value>& a;
            std::size_t n;
            ~Pop() { a.resize(n); }
        } pop{args_, base};
        for (const Operand& op : argOps) {
            // Evaluated into a local: a nested call may grow args_ and move its elements.
            Value v;
            const Value* r = nullptr;
            PROBEER(evalOperand(op, dot, f, v, r));
            if (r == &v)
                args_.push_back(std::move(v));
            else
                args_.push_back(*r);
        }
        if (final != nullptr) args_.push_back(*final);
        // Taken after the last push, because growing args_ would leave an earlier span pointing at
        // freed memory.
        std::span<const Value> args(args_.data() + base, args_.size() - base);
        Site* site = nullptr;
        // The site is looked up after the arguments are evaluated: a nested call may resize sites_
        // and move its elements. A steady function without arguments qualifies too and then has a
        // single kept result.
        if (fn.site >= 0 && std::ranges::all_of(args, scalar)) {
            auto i = static_cast<std::size_t>(fn.site);
            if (i >= sites_.size()) sites_.resize(i + 1);
            site = &sites_[i];
        }
        if (site != nullptr && site->closed) site = nullptr;
        if (site != nullptr) {
            if (const Value* kept = site->find(args)) {
                // Points into the site's store, not at tmp, so a kept result costs no copy here.
                res = kept;
                return {};
            }
        }
        Uitkomst<Value> r = fn.function != nullptr ? (*fn.function)(args) : callBuiltin(fn.builtin, fn.name, args);
        if (!r) {
            // A registered function's error is handed on itself with the place and name added; a
            // built-in's is rebuilt from its text.
            if (fn.function != nullptr) return fout(wikkel(std::move(r).error(), where(f) + ": calling " + fn.name));
            return fout(error(f, fn.name + ": " + r.error().tekst()));
        }
        // Must come before the move below, which empties *r. Failed calls have returned by now, so
        // errors are not kept.
        if (site != nullptr) site->keep(args, *r);
        tmp = std::move(*r);
        res = &tmp;
        return {};
    }

    std::string& out_;
    std::size_t maxSteps_;
    std::size_t steps_ = 0;
    int depth_ = 0;
    // Open run calls, the outermost included; called templates raise both this and depth_.
    int nesting_ = 0;
    int line_ = 0;
    // Arguments of all calls now being evaluated, innermost last. See call() for how each takes
    // and releases its part.
    std::vector<Value> args_;
    // One remembered lookup. `entry` points into the map of `table`, so the two must be replaced
    // together.
    struct MapHit {
        Value table;
        const FieldName* field = nullptr;
        const Value* entry = nullptr;
    };
    std::array<MapHit, 64> mapHits_;
    std::vector<Site> sites_;  // steady functions' results, by call site number
};

}  // namespace

namespace {

// Declared ahead because the two functions call each other: a pipe holds operands, and an operand
// may hold a pipe.
void numberOperands(std::vector<Operand>& operands, int& next);

void numberPipe(Pipe* p, int& next) {
    // Nodes and operands without a pipe are passed in as they are, so null simply means nothing to
    // number.
    if (p == nullptr) return;
    for (Command& c : p->commands) numberOperands(c.operands, next);
}

void numberOperands(std::vector<Operand>& operands, int& next) {
    for (Operand& o : operands) {
        // A function gets its number before those in later operands: in `f (g x)`, with both
        // steady and next at 0, f becomes 0 and g becomes 1.
        if (o.kind == Operand::Kind::function && o.steady) o.site = next++;
        numberPipe(o.pipe.get(), next);
    }
}

}  // namespace

// Gives each steady call in the nodes and their nested bodies a number from `next`. It doesn't
// follow calls to other templates. Trees that can run in one execution must therefore be numbered
// with the same running counter: a shared number would let one function return another's kept
// results. It writes to the tree, so it has to be done before execution starts.
void NumberSites(std::vector<Node>& nodes, int& next) {
    for (Node& n : nodes) {
        numberPipe(n.pipe.get(), next);
        NumberSites(n.body, next);
        NumberSites(n.elseBody, next);
    }
}

Leeg ExecuteTree(std::string& out, const Tree& tree, const Value& data, std::size_t maxSteps) {
    // Output is appended, so text already in `out` is kept and left out of the size hint.
    const std::size_t before = out.size();
    out.reserve(before + tree.sizeHint.load(std::memory_order_relaxed));
    Leeg r = Executor(out, maxSteps).runTree(tree, data);
    // A little more than the last page, so that a slightly longer one still fits.
    const std::size_t written = out.size() - before;
    // For 8000 bytes written the next run reserves 9000. Relaxed order is enough: executions at
    // the same time may overwrite each other's hint, but it affects the reservation alone and not
    // the output. A failed run stores the size it reached.
    tree.sizeHint.store(written + written / 8, std::memory_order_relaxed);
    return r;
}

}  // namespace orvanta::tmpl::detail
