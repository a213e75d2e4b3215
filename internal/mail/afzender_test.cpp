/*
 * Checks the sender, subject and confirmation rules, most of them through one table whose rows
 * hold a label, a function to run and the text it must return. Small helpers build the input: a
 * header reader over a map, a mail, and a filter. Yes-or-no results and the three fields of a
 * Melder are turned into text, so that all rows can share one comparison. The confirmation tests
 * hand in their own times instead of reading a clock, so the outcome does not depend on how fast
 * they run; each uses its own table, not the shared one behind MagBevestigen.
 */
#include "mail/afzender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "mail/adres.h"
#include "text/text.h"

namespace orvanta::mail {
namespace {

using namespace std::chrono_literals;

std::string jaNee(bool b) {
    return b ? "ja" : "nee";
}

// The closure owns the headers, so the reader stays usable after the call that built it and its
// temporary map are gone.
KopLezer koppen(std::map<std::string, std::string> k) {
    return [k = std::move(k)](std::string_view naam) -> std::string {
        for (const auto& [n, w] : k) {
            // The map itself is ordered by exact case, so a plain lookup of "Auto-Submitted" would
            // miss "auto-submitted"; both sides are lower-cased in a walk instead.
            if (text::ToLower(n) == text::ToLower(naam)) return w;
        }
        return {};
    };
}

// A result of "||" therefore means that all three fields are empty and the From sender stands.
std::string melder(const Bericht& b) {
    // The entries come down to "example.org" and "zuid.example"; the blank one is passed over.
    // Addresses in both domains count as own in the rows below.
    Melder m = EchteMelder({" @Example.ORG ", "", "zuid.example"}, b);
    return m.Adres + "|" + m.Naam + "|" + m.Notitie;
}

// Without a Reply-To the field is empty, GeldigAdres refuses it and EchteMelder goes on to the web
// form and forward rules.
Bericht mail(std::string van, std::string vanNaam, std::string onderwerp, std::string tekst, std::string replyTo = "",
             std::string replyToNaam = "") {
    Bericht b;
    b.Van = std::move(van);
    b.VanNaam = std::move(vanNaam);
    b.Onderwerp = std::move(onderwerp);
    b.Tekst = std::move(tekst);
    b.ReplyTo = std::move(replyTo);
    b.ReplyToNaam = std::move(replyToNaam);
    return b;
}

store::MailFilter filter(std::string afzender, std::string onderwerp) {
    store::MailFilter f;
    f.Afzender = std::move(afzender);
    f.Onderwerp = std::move(onderwerp);
    return f;
}

// Only the "Van:" line has both a label and an address, so it alone can match. The pattern reads
// the name with its double quotes, which zonderQuotes then takes off.
const std::string kDoorgestuurd =
    "Zie hieronder.\n\n-----Oorspronkelijk bericht-----\nVan: \"Piet Jansen\" <piet@klant.example>\n"
    "Verzonden: maandag\nOnderwerp: printer\n\nDe printer is stuk.";

// Every sender rule over the cases that tell its branches apart.
TEST(Afzenderregels, Tabel) {
    // The rows hold closures, so no rule runs until the loop at the end, where a failure can be
    // reported with its label.
    struct Geval {
        const char* wat;
        std::function<std::string()> uitkomst;
        std::string verwacht;
    } gevallen[] = {
        // GeldigAdres
        {"geldig", [] { return jaNee(GeldigAdres("jan@example.org")); }, "ja"},
        {"sub-domein", [] { return jaNee(GeldigAdres("jan.de.vries@mail.afdeling.example.org")); }, "ja"},
        {"leeg", [] { return jaNee(GeldigAdres("")); }, "nee"},
        {"geen punt na @", [] { return jaNee(GeldigAdres("jan@example")); }, "nee"},
        {"niets voor @", [] { return jaNee(GeldigAdres("@example.org")); }, "nee"},
        {"spatie", [] { return jaNee(GeldigAdres("jan de@example.org")); }, "nee"},
        {"niet getrimd", [] { return jaNee(GeldigAdres(" jan@example.org")); }, "nee"},
        {"tweede @", [] { return jaNee(GeldigAdres("jan@ex@ample.org")); }, "nee"},
        {"regeleinde", [] { return jaNee(GeldigAdres("jan@example.org\r\nRCPT TO:<x@y.z>")); }, "nee"},
        {"tab", [] { return jaNee(GeldigAdres("jan\t@example.org")); }, "nee"},
        {"komma", [] { return jaNee(GeldigAdres("a,b@example.org")); }, "nee"},
        {"punt-komma", [] { return jaNee(GeldigAdres("a;b@example.org")); }, "nee"},
        {"hoekhaken", [] { return jaNee(GeldigAdres("<jan@example.org>")); }, "nee"},
        {"quote", [] { return jaNee(GeldigAdres("jan\"@example.org")); }, "nee"},
        {"NUL", [] { return jaNee(GeldigAdres(std::string("ja\0n@example.org", 16))); }, "nee"},
        {"254 bytes", [] { return jaNee(GeldigAdres(std::string(242, 'a') + "@example.org")); }, "ja"},
        {"255 bytes", [] { return jaNee(GeldigAdres(std::string(243, 'a') + "@example.org")); }, "nee"},

        // The two lists of machine senders differ.
        {"machine no_reply", [] { return jaNee(machineAdres(" No_Reply@formulier.example ")); }, "ja"},
        {"machine geen-antwoord", [] { return jaNee(machineAdres("geen-antwoord@x.example")); }, "ja"},
        {"machine nepasrepondre", [] { return jaNee(machineAdres("nepasrepondre@x.example")); }, "ja"},
        {"machine postmaster", [] { return jaNee(machineAdres("postmaster@x.example")); }, "nee"},
        {"automatisch no_reply", [] { return jaNee(IsAutomatisch(koppen({}), "no_reply@x.example")); }, "nee"},
        {"automatisch geen-antwoord", [] { return jaNee(IsAutomatisch(koppen({}), "geen-antwoord@x.example")); },
         "nee"},
        {"automatisch postmaster", [] { return jaNee(IsAutomatisch(koppen({}), "Postmaster@x.example")); }, "ja"},
        {"automatisch mailer-daemon", [] { return jaNee(IsAutomatisch(koppen({}), "MAILER-DAEMON@x.example")); }, "ja"},
        {"automatisch do-not-reply", [] { return jaNee(IsAutomatisch(koppen({}), "do-not-reply@x.example")); }, "ja"},
        {"automatisch door kop",
         [] {
             return jaNee(IsAutomatisch(koppen({{"List-Id", "<l.x>"}}), "jan@x.example"));
         },
         "ja"},
        {"automatisch mens", [] { return jaNee(IsAutomatisch(koppen({}), "jan@x.example")); }, "nee"},

        // KopAutomatisch, each header in turn.
        {"Auto-Submitted",
         [] {
             // The value becomes "auto-replied" after trimming and lower-casing, and whatever is
             // not empty or "no" counts as automatic.
             return jaNee(KopAutomatisch(koppen({{"auto-submitted", " Auto-Replied "}})));
         },
         "ja"},
        {"Auto-Submitted no",
         [] {
             // Becomes "no", the one filled-in value that does not mark the mail as automatic.
             return jaNee(KopAutomatisch(koppen({{"Auto-Submitted", " NO "}})));
         },
         "nee"},
        {"Precedence bulk",
         [] {
             return jaNee(KopAutomatisch(koppen({{"Precedence", "Bulk"}})));
         },
         "ja"},
        {"Precedence auto_reply",
         [] {
             return jaNee(KopAutomatisch(koppen({{"Precedence", "auto_reply"}})));
         },
         "ja"},
        {"Precedence first-class",
         [] {
             return jaNee(KopAutomatisch(koppen({{"Precedence", "first-class"}})));
         },
         "nee"},
        {"X-Autoreply",
         [] {
             // Any text would do here; the rule only asks whether the header is empty.
             return jaNee(KopAutomatisch(koppen({{"X-Autoreply", "yes"}})));
         },
         "ja"},
        {"X-Autorespond",
         [] {
             return jaNee(KopAutomatisch(koppen({{"X-Autorespond", "1"}})));
         },
         "ja"},
        {"List-Id",
         [] {
             return jaNee(KopAutomatisch(koppen({{"List-Id", "<lijst.example>"}})));
         },
         "ja"},
        {"X-Auto-Response-Suppress",
         [] {
             // The word "all" is looked for anywhere in the lower-cased value, so it is found
             // behind "DR, ".
             return jaNee(KopAutomatisch(koppen({{"X-Auto-Response-Suppress", "DR, All"}})));
         },
         "ja"},
        {"X-Auto-Response-Suppress OOF",
         [] {
             return jaNee(KopAutomatisch(koppen({{"X-Auto-Response-Suppress", "OOF"}})));
         },
         "nee"},
        {"Return-Path <>",
         [] {
             return jaNee(KopAutomatisch(koppen({{"Return-Path", " <> "}})));
         },
         "ja"},
        {"Return-Path adres",
         [] {
             return jaNee(KopAutomatisch(koppen({{"Return-Path", "<a@b.nl>"}})));
         },
         "nee"},
        {"geen koppen", [] { return jaNee(KopAutomatisch(koppen({}))); }, "nee"},

        // IsBounce
        {"bounce mailer-daemon", [] { return jaNee(IsBounce(nullptr, "mailer-daemon@mx.example", "Hallo")); }, "ja"},
        {"bounce exchange",
         [] { return jaNee(IsBounce(nullptr, "MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@x.example", "")); },
         "ja"},
        {"bounce Return-Path",
         [] {
             // IsBounce takes a pointer, so the reader must be a local that outlives the call.
             auto k = koppen({{"Return-Path", "<>"}});
             return jaNee(IsBounce(&k, "jan@x.example", "Hallo"));
         },
         "ja"},
        {"bounce X-Failed-Recipients",
         [] {
             auto k = koppen({{"X-Failed-Recipients", "a@b.nl"}});
             return jaNee(IsBounce(&k, "jan@x.example", ""));
         },
         "ja"},
        {"bounce multipart/report",
         [] {
             // Only the beginning of the value is compared, so the parameter after the semicolon
             // does not matter.
             auto k = koppen({{"Content-Type", " Multipart/Report; report-type=delivery-status"}});
             return jaNee(IsBounce(&k, "jan@x.example", ""));
         },
         "ja"},
        {"bounce onderwerp na prefix", [] { return jaNee(IsBounce(nullptr, "jan@x.example", "RE: Onbestelbaar: x")); },
         "ja"},
        {"bounce onderwerp elders", [] { return jaNee(IsBounce(nullptr, "jan@x.example", "Vraag: undeliverable?")); },
         "nee"},
        {"bounce gewone mail",
         [] {
             // A filled Return-Path is no sign of a bounce; with the other headers absent the
             // subject is tested last and does not match either.
             auto k = koppen({{"Return-Path", "<jan@x.example>"}});
             return jaNee(IsBounce(&k, "jan@x.example", "Printer"));
         },
         "nee"},

        // eigenAdres
        {"eigen domein", [] { return jaNee(eigenAdres(" Jan@EXAMPLE.org", {"@example.org"})); }, "ja"},
        {"eigen sub-domein", [] { return jaNee(eigenAdres("jan@mail.example.org", {" example.org "})); }, "ja"},
        {"ander domein dat zo eindigt", [] { return jaNee(eigenAdres("jan@badexample.org", {"example.org"})); }, "nee"},
        {"lege lijst-regels",
         [] {
             // The address has an empty domain and both entries come down to nothing. Without the
             // skip of blank entries the two would be equal and the answer yes.
             return jaNee(eigenAdres("jan@", {"", " @ "}));
         },
         "nee"},

        // EchteMelder
        {"Reply-To elders",
         [] { return melder(mail("info@leverancier.example", "Info", "Vraag", "", "klant@elders.example", "Klant")); },
         "klant@elders.example|Klant|Ontvangen via Info <info@leverancier.example>; antwoorden gaan naar "
         "klant@elders.example."},
        {"Reply-To zonder From", [] { return melder(mail("", "", "Vraag", "", "klant@elders.example", "Klant")); },
         "klant@elders.example|Klant|Ontvangen zonder afzender; antwoorden gaan naar klant@elders.example."},
        {"Reply-To, From alleen een naam", [] { return melder(mail("", "Info", "Vraag", "", "klant@elders.example")); },
         "klant@elders.example||Ontvangen via Info; antwoorden gaan naar klant@elders.example."},
        {"Reply-To in eigen domein",
         [] { return melder(mail("jan@leverancier.example", "", "Vraag", "", "piet@example.org")); }, "||"},
        {"Reply-To gelijk aan From",
         [] { return melder(mail("jan@leverancier.example", "", "Vraag", "", "JAN@Leverancier.example")); }, "||"},
        {"webformulier",
         [] {
             // The sender "noreply" leads to the web form rule. The two spaces after the name end
             // the lazy match there, and the address is found behind "E-mailadres:".
             return melder(mail("noreply@site.example", "Website", "Formulier",
                                "Naam: Karin de Boer  \nE-mailadres: karin@thuis.example\nBericht: lamp kapot"));
         },
         "karin@thuis.example|Karin de Boer|Ontvangen via een formulier (Website <noreply@site.example>); antwoorden "
         "gaan naar karin@thuis.example."},
        {"webformulier zonder adres",
         [] { return melder(mail("noreply@site.example", "", "FW: formulier", kDoorgestuurd)); }, "||"},
        {"doorgestuurd door collega",
         [] { return melder(mail("kees@Zuid.Example", "Kees", "FW: printer", kDoorgestuurd)); },
         "piet@klant.example|Piet Jansen|Doorgestuurd door Kees <kees@Zuid.Example>."},
        {"doorgestuurd van buiten",
         [] { return melder(mail("kees@buiten.example", "", "FW: printer", kDoorgestuurd)); }, "||"},
        {"doorgestuurd zonder doorstuur-onderwerp",
         [] { return melder(mail("kees@zuid.example", "", "printer", kDoorgestuurd)); }, "||"},
        {"doorgestuurd, naam met @",
         [] {
             // The first From line repeats the forwarder and is skipped. On the second the
             // shortest name that lets an address follow is the single opening quote, so the
             // address comes from inside the quotes. zonderQuotes strips that lone quote and the
             // name ends up empty.
             return melder(mail("kees@zuid.example", "", "Fwd: x",
                                "From: kees@zuid.example\nFrom: 'piet@klant.example' <piet@klant.example>"));
         },
         "piet@klant.example||Doorgestuurd door kees@zuid.example."},
        {"gewone mail", [] { return melder(mail("jan@klant.example", "Jan", "Printer", "Van: a@b.example")); }, "||"},

        // Wildcard
        {"domein", [] { return jaNee(Wildcard("*@Example.org", "JAN@example.ORG")); }, "ja"},
        {"a?c abc", [] { return jaNee(Wildcard("a?c", "abc")); }, "ja"},
        {"a?c ac", [] { return jaNee(Wildcard("a?c", "ac")); }, "nee"},
        {"ster in tekst", [] { return jaNee(Wildcard("*x", "*ax")); }, "nee"},
        {"ster na terugzoeken", [] { return jaNee(Wildcard("a*b*c", "axxbyyc")); }, "ja"},
        {"alleen sterren", [] { return jaNee(Wildcard("**", "")); }, "ja"},
        {"per teken", [] { return jaNee(Wildcard("?ber", "Über")); }, "ja"},
        {"getrimd", [] { return jaNee(Wildcard(" storing* ", "  Storing printer")); }, "ja"},

        // FilterRaakt
        {"filter leeg", [] { return jaNee(FilterRaakt("a@b.nl", "x", filter("  ", ""))); }, "nee"},
        {"filter alleen onderwerp",
         [] { return jaNee(FilterRaakt("wie@dan.ook", "RE: Fwd: Storing printer", filter("", "storing*"))); }, "ja"},
        {"filter afzender en onderwerp",
         [] { return jaNee(FilterRaakt("x@spam.nl", "Winactie", filter(" *@spam.nl ", "winactie?"))); }, "nee"},
        {"filter afzender", [] { return jaNee(FilterRaakt("x@spam.nl", "Winactie", filter("*@SPAM.nl", ""))); }, "ja"},

        // SchoonOnderwerp
        {"prefixen", [] { return SchoonOnderwerp("RE: AW: Fwd: vraag"); }, "vraag"},
        {"alleen prefix", [] { return SchoonOnderwerp(" Re: "); }, ""},
        {"alle prefixen", [] { return SchoonOnderwerp("antw:doorst: TR:wg:fw: x"); }, "x"},
        {"teller blijft", [] { return SchoonOnderwerp("Re[2]: vraag"); }, "Re[2]: vraag"},
        {"spatie voor dubbele punt", [] { return SchoonOnderwerp("Re : vraag"); }, "Re : vraag"},
        {"niet aan het begin", [] { return SchoonOnderwerp("Vraag RE: x"); }, "Vraag RE: x"},
    };
    // EXPECT goes on after a failure, so one run lists each row that is wrong.
    for (const auto& g : gevallen) EXPECT_EQ(g.uitkomst(), g.verwacht) << g.wat;
}

TEST(MagBevestigen, EenPerTienMinutenPerAdres) {
    Bevestigingen tabel;
    // A fixed moment, so that the offsets below alone decide the outcomes.
    const auto begin = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    EXPECT_TRUE(tabel.Mag("Jan@Example.org", begin));
    EXPECT_FALSE(tabel.Mag(" jan@example.ORG ", begin + 5min));
    EXPECT_TRUE(tabel.Mag("piet@example.org", begin + 5min));  // another address is not held up
    EXPECT_TRUE(tabel.Mag("jan@example.org", begin + 11min));
    EXPECT_FALSE(tabel.Mag("jan@example.org", begin + 20min));  // the refused ask at 5 minutes moved nothing
    // Counted from the yes at 11 minutes this is exactly 10, which is no longer less than 10 and
    // so allowed; at 20 minutes it was 9.
    EXPECT_TRUE(tabel.Mag("jan@example.org", begin + 21min));
}

TEST(MagBevestigen, NooitTweeKeerJaBijGelijktijdigeVragen) {
    Bevestigingen tabel;
    const auto nu = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    // Sixteen threads ask for the same fifty addresses, 800 questions in all, of which 50 may get
    // a yes.
    constexpr int kDraden = 16, kAdressen = 50;
    std::atomic<int> jas[kAdressen] = {};
    std::atomic<bool> start = false;
    std::vector<std::thread> draden;
    // Thread `d` asks with a time `d` seconds after `nu`, so the times lie at most 15 seconds
    // apart. Whichever thread is first, a later or earlier time of another stays within the ten
    // minutes and is refused.
    for (int d = 0; d < kDraden; ++d) {
        // `d` is copied, because the loop changes it while the thread may already run; the rest is
        // shared by reference and outlives the threads, which are joined below.
        draden.emplace_back([&, d] {
            while (!start) std::this_thread::yield();
            for (int i = 0; i < kAdressen; ++i) {
                int a = (i + d) % kAdressen;
                // Each thread also asks a minute later in its own view, still inside the ten minutes.
                if (tabel.Mag("melder" + std::to_string(a) + "@example.org", nu + std::chrono::seconds(d))) ++jas[a];
            }
        });
    }
    start = true;
    for (auto& t : draden) t.join();
    // Read after the joins. Two would mean that another thread came between the test and the
    // record, zero that no thread got a yes.
    for (int a = 0; a < kAdressen; ++a) EXPECT_EQ(jas[a].load(), 1) << a;
}

TEST(MagBevestigen, OudeAdressenVerdwijnenNaEenUur) {
    Bevestigingen tabel;
    const auto begin = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    EXPECT_TRUE(tabel.Mag("a@example.org", begin));
    // Pruned by the yes for another address 61 minutes later; a clock that then
    // steps back 50 minutes finds no entry for a@ any more.
    EXPECT_TRUE(tabel.Mag("b@example.org", begin + 61min));
    // The newest yes lies 50 minutes ahead of this time, so nothing is pruned here and a fresh yes
    // is recorded behind it in the queue.
    EXPECT_TRUE(tabel.Mag("a@example.org", begin + 11min));
    EXPECT_FALSE(tabel.Mag("b@example.org", begin + 62min));
}

// A flood of new addresses never grows the table past its cap; the oldest are forgotten first.
TEST(MagBevestigen, TabelBlijftBinnenZijnGrens) {
    Bevestigingen tabel;
    const auto begin = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    // Ten more than the cap, so the first ten addresses, a0 to a9, must be forgotten.
    const std::size_t n = Bevestigingen::kMaxAdressen + 10;
    // One millisecond apart, all yeses fall within about 100 seconds, so the one-hour rule prunes
    // nothing and only the cap does. ASSERT stops at the first refusal instead of reporting
    // thousands.
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(tabel.Mag("a" + std::to_string(i) + "@example.org", begin + std::chrono::milliseconds(i)));
    EXPECT_EQ(tabel.Aantal(), Bevestigingen::kMaxAdressen);
    const auto later = begin + std::chrono::milliseconds(n);
    // This yes puts the table over its cap again, and a10, by now the oldest, makes room.
    EXPECT_TRUE(tabel.Mag("a0@example.org", later));    // forgotten
    EXPECT_FALSE(tabel.Mag("a20@example.org", later));  // still there
    // Two hours on, all earlier yeses are past their hour and are pruned before this one is
    // recorded, which leaves a single address.
    EXPECT_TRUE(tabel.Mag("nieuw@example.org", later + 2h));
    EXPECT_EQ(tabel.Aantal(), 1u);
}

}  // namespace
}  // namespace orvanta::mail
