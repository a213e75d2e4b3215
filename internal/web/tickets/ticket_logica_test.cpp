// The rules of working a ticket, without a desk: tables of cases per rule.
#include "web/tickets/ticket_logica.h"

#include <gtest/gtest.h>

#include <map>

namespace orvanta::web {
namespace {

// Covers leesReactieForm: which forms it refuses, with which kind and text, and in what order it
// checks. The closing part looks at the fields of one accepted form.
TEST(Reactie, FormIsCheckedInOrder) {
    using Soort = ReactieFout::Soort;
    struct Geval {
        std::string naam;
        ReactieForm form;
        bool systeemadres;
        // Without a value the form must be accepted, and the expected error text is then not
        // looked at.
        std::optional<Soort> fout;
        std::string foutTekst;
    };
    // The form's fields stand in the order text, destination, note box, CC, typed address, status
    // step. So "jan" in the bad CC row is the fourth field, and " jan@ " in the bad address row
    // the fifth.
    const Geval gevallen[] = {
        {"public reply", {" Hallo \n", "melder", "", "", "", ""}, false, {}, ""},
        {"empty public reply", {" \t", "melder", "", "", "", ""}, false, Soort::leeg, ""},
        {"empty note is fine", {"", "intern", "", "", "", ""}, false, {}, ""},
        {"empty reply to a system address is a note", {"", "mail", "", "", "", ""}, true, {}, ""},
        // The CC list is checked first, before the empty text.
        {"bad CC first", {"", "melder", "", "jan", "", ""}, false, Soort::cc, "Dit is geen geldig CC-adres: jan"},
        {"bad typed address",
         {"Hallo", "mail", "", "", " jan@ ", ""},
         false,
         Soort::adres,
         "Dit is geen geldig e-mailadres: jan@"},
        {"typed address only counts with mail", {"Hallo", "melder", "", "", "jan@", ""}, false, {}, ""},
        {"no typed address", {"Hallo", "mail", "", "", "  ", ""}, false, {}, ""},
    };
    for (const auto& g : gevallen) {
        const auto uit = leesReactieForm(g.form, g.systeemadres);
        if (g.fout) {
            // Must be an ASSERT: std::get on the other alternative would throw instead of
            // reporting the case by name.
            ASSERT_TRUE(std::holds_alternative<ReactieFout>(uit)) << g.naam;
            EXPECT_EQ(std::get<ReactieFout>(uit).soort, *g.fout) << g.naam;
            EXPECT_EQ(std::get<ReactieFout>(uit).tekst, g.foutTekst) << g.naam;
        } else {
            EXPECT_TRUE(std::holds_alternative<ReactieVerzoek>(uit)) << g.naam;
        }
    }
    // A note with the destination "mail" still keeps its typed address, since the destination and
    // not the note box decides that. The address loses its outer spaces but keeps its capitals.
    const auto v = std::get<ReactieVerzoek>(
        leesReactieForm({" Hallo ", "mail", "on", "a@x.nl, b@y.nl", " Piet@Y.nl ", "oplossen"}, false));
    EXPECT_EQ(v.tekst, "Hallo");
    EXPECT_EQ(v.mailNaar, "Piet@Y.nl");
    EXPECT_EQ(v.na, "oplossen");
    EXPECT_TRUE(v.intern);
    EXPECT_EQ(v.cc, (std::vector<std::string>{"a@x.nl", "b@y.nl"}));
}

// Each of the three reasons for a note is tried on its own. The row with "mail" and a system
// address shows that the flag turns even an explicit mail answer into a note.
TEST(Reactie, InternalOrPublic) {
    struct Geval {
        std::string_view vink, bestemming;
        bool systeemadres, intern;
    };
    const Geval gevallen[] = {
        {"", "melder", false, false},  {"", "", false, false},
        {"on", "melder", false, true}, {"off", "melder", false, false},  // only a ticked box says "on"
        {"", "intern", false, true},   {"", "mail", true, true},  // the desk never mails one of its own addresses
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(isInterneReactie(g.vink, g.bestemming, g.systeemadres), g.intern) << g.vink << "/" << g.bestemming;
}

// The rows cover a switch between the three storable preferences, a first preference on a ticket
// without one, and the cases that store nothing: the same value again, a note, and destinations
// outside the three.
TEST(Reactie, AnswerPreference) {
    struct Geval {
        bool intern;
        std::string_view bestemming, huidig;
        bool wordt;
    };
    // "teams" is a channel of a ticket but no preference, so it is refused even where the current
    // preference is empty.
    const Geval gevallen[] = {
        {false, "mail", "melder", true}, {false, "chat", "", true},       {false, "melder", "mail", true},
        {false, "mail", "mail", false},  {true, "mail", "melder", false}, {false, "intern", "melder", false},
        {false, "", "melder", false},    {false, "teams", "", false},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(wordtAntwoordVoorkeur(g.intern, g.bestemming, g.huidig), g.wordt)
            << g.intern << " " << g.bestemming << " " << g.huidig;
}

// An empty expected text means the status stays. "anders" stands for any unknown step and must act
// like the default one.
TEST(Reactie, StatusStep) {
    struct Geval {
        std::string_view na, status, wordt;
    };
    const Geval gevallen[] = {
        // The default step: a ticket that waited on the desk now waits on the caller.
        {"", "nieuw", "wacht"},
        {"", "in_behandeling", "wacht"},
        {"", "wacht", ""},
        {"", "opgelost", ""},
        {"", "gesloten", ""},
        {"anders", "nieuw", "wacht"},
        {"houden", "nieuw", ""},
        {"houden", "in_behandeling", ""},
        {"oplossen", "nieuw", "opgelost"},
        {"oplossen", "wacht", "opgelost"},
        {"oplossen", "opgelost", ""},
        {"oplossen", "gesloten", ""},  // a closed ticket is never reopened as resolved
    };
    // The table names statuses by their stored text, so each is turned into the enum first, while
    // the result comes back as text again.
    for (const auto& g : gevallen)
        EXPECT_EQ(statusNaAntwoord(g.na, store::StatusVanTekst(g.status)), g.wordt) << g.na << "/" << g.status;
}

// Tries the cap from both sides, with a single file and with several together, because the
// function keeps a running total and may stop at any file.
TEST(Reactie, MailAttachmentCap) {
    // The cap is three of these, so three files of this size fit exactly and one byte more does
    // not.
    const std::uint64_t mb = 1u << 20;
    struct Geval {
        std::vector<std::uint64_t> grootten;
        bool inMail;
    };
    // In the last row a plain 64-bit sum would come out as 1 and pass; the function must refuse it
    // at the first file.
    const Geval gevallen[] = {
        {{}, true},
        {{0}, true},
        {{kMailBijlagenMax}, true},
        {{kMailBijlagenMax + 1}, false},
        {{mb, mb, mb}, true},  // exactly at the cap together
        {{mb, mb, mb, 1}, false},
        {{2 * mb, 2 * mb}, false},  // each under the cap, together over it
        {{UINT64_MAX, 2}, false},   // a sum that would wrap stays over the cap
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(bijlagenInMail(g.grootten), g.inMail) << testing::PrintToString(g.grootten);
}

// Pairs a destination with a ticket channel. "chat" and "mail" must win over a Teams channel; the
// other destinations follow the ticket.
TEST(Reactie, ChannelChoice) {
    using K = AntwoordKanaal;
    struct Geval {
        std::string_view bestemming, kanaal;
        K wordt;
    };
    // "portaal" and "web" have no branch of their own and end at mail. So does "intern": the
    // function does not hold notes back, so a caller must have set those aside before asking for a
    // channel.
    const Geval gevallen[] = {
        {"chat", "mail", K::chat},         {"chat", "teams", K::chat},    {"mail", "teams", K::mail},
        {"mail", "teams-kanaal", K::mail}, {"melder", "teams", K::teams}, {"", "teams-kanaal", K::teamsKanaal},
        {"melder", "mail", K::mail},       {"", "portaal", K::mail},      {"intern", "web", K::mail},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(kiesAntwoordKanaal(g.bestemming, g.kanaal), g.wordt) << g.bestemming << "/" << g.kanaal;
}

// Checks what planningUit would store and whether it reports each date as changed, against one
// ticket that has both dates set.
TEST(Velden, PlanningFromTheForm) {
    const sla::Zone amsterdam = *sla::Zone::Zoek("Europe/Amsterdam");
    store::Ticket t;
    // Both stored times are 14:07 in Amsterdam: 13:07Z in March at UTC+1, and 12:07Z in July at
    // UTC+2. The first row sends exactly those local times back.
    t.GeplandOp = "2026-03-05T13:07:00.000Z";
    t.OplossingVervalt = "2026-07-05T12:07:00.000Z";
    struct Geval {
        std::string gepland, deadline;
        // False when the whole form must be refused; the columns after it are then not compared.
        bool leesbaar;
        std::string opgeslagenGepland;
        std::optional<std::string> opgeslagenDeadline;
        bool geplandAnders, deadlineAnders;
    };
    // The two dates treat a blank differently. A blank planned date is a change to an empty text,
    // while a blank deadline gives no value and no change, though the ticket has a deadline. The
    // planned date is also trimmed: " 2026-03-06T09:00 " is stored as 08:00Z.
    const Geval gevallen[] = {
        // The same times sent again change nothing.
        {"2026-03-05T14:07", "2026-07-05T14:07", true, "2026-03-05T13:07:00.000Z", "2026-07-05T12:07:00.000Z", false,
         false},
        {" 2026-03-06T09:00 ", "", true, "2026-03-06T08:00:00.000Z", {}, true, false},
        {"", "2026-07-06T14:07", true, "", "2026-07-06T12:07:00.000Z", true, true},
        {"na de vakantie", "", true, "na de vakantie", {}, true, false},
        // A deadline that cannot be read saves nothing of the form.
        {"2026-03-06T09:00", "morgen", false, "", {}, false, false},
    };
    for (const auto& g : gevallen) {
        const auto p = planningUit(g.gepland, g.deadline, t, amsterdam);
        // Stops the test on a mismatch, because the lines below read through the optional.
        ASSERT_EQ(p.has_value(), g.leesbaar) << g.gepland << " / " << g.deadline;
        if (!p) continue;
        EXPECT_EQ(p->gepland, g.opgeslagenGepland) << g.gepland;
        // Compares optionals, so a deadline that is absent and one that is an empty text would not
        // pass for each other.
        EXPECT_EQ(p->deadline, g.opgeslagenDeadline) << g.deadline;
        EXPECT_EQ(p->geplandAnders, g.geplandAnders) << g.gepland;
        EXPECT_EQ(p->deadlineAnders, g.deadlineAnders) << g.deadline;
    }
}

// Runs wijzigingUit for each action with user 42 signed in, and checks the whole change, not just
// the field the action is about.
TEST(Wijzig, ChangeFromTheForm) {
    const sla::Zone amsterdam = *sla::Zone::Zoek("Europe/Amsterdam");
    struct Geval {
        WijzigVerzoek v;
        std::string status, soort;
        std::int64_t prioriteit;
        // No value means the assignment is left alone, while 0 takes the ticket away from its
        // agent. The two must stay apart, so this is an optional and not a plain number.
        std::optional<std::int64_t> toegewezen;
        std::optional<std::string> gepland, deadline;
    };
    // Builds a request with one field filled, named by `veld`. An empty name fills none, which
    // suits actions that need no value.
    auto verzoek = [](std::string actie, std::string veld, std::string waarde) {
        WijzigVerzoek v;
        v.actie = std::move(actie);
        if (veld == "status") v.status = waarde;
        if (veld == "soort") v.soort = waarde;
        if (veld == "gepland") v.gepland = waarde;
        if (veld == "deadline") v.deadline = waarde;
        if (veld == "agent") v.agent = waarde;
        if (veld == "prioriteit") v.prioriteit = waarde;
        if (veld == "stand") v.stand = waarde;
        return v;
    };
    // After the request come the expected status, type, priority, agent, planned date and
    // deadline. An empty text, 0 or {} marks a field the action must not touch, except in the
    // agent column, where 0 is a real outcome. Under "neem_over" the sent agent 9 is ignored and
    // the signed-in 42 is used.
    const Geval gevallen[] = {
        {verzoek("status", "status", "opgelost"), "opgelost", "", 0, {}, {}, {}},
        {verzoek("wacht", "status", "opgelost"), "wacht", "", 0, {}, {}, {}},  // the field is not read
        {verzoek("hervat", "", ""), "in_behandeling", "", 0, {}, {}, {}},
        {verzoek("heropen", "", ""), "in_behandeling", "", 0, {}, {}, {}},
        {verzoek("soort", "soort", "wijziging"), "", "wijziging", 0, {}, {}, {}},
        {verzoek("gepland", "gepland", "2026-03-05T14:07"), "", "", 0, {}, "2026-03-05T13:07:00.000Z", {}},
        {verzoek("gepland", "gepland", "na de vakantie"), "", "", 0, {}, "na de vakantie", {}},
        {verzoek("gepland", "gepland", ""), "", "", 0, {}, "", {}},  // blank clears
        {verzoek("deadline", "deadline", "2026-07-05T14:07"), "", "", 0, {}, {}, "2026-07-05T12:07:00.000Z"},
        {verzoek("deadline", "deadline", "morgen"), "", "", 0, {}, {}, {}},  // unreadable: unchanged
        {verzoek("neem_over", "agent", "9"), "", "", 0, 42, {}, {}},
        {verzoek("toewijzen", "agent", "9"), "", "", 0, 9, {}, {}},
        {verzoek("toewijzen", "agent", ""), "", "", 0, 0, {}, {}},  // unassigns
        {verzoek("toewijzen", "agent", "x"), "", "", 0, 0, {}, {}},
        {verzoek("prioriteit", "prioriteit", "3"), "", "", 3, {}, {}, {}},
        {verzoek("stand", "stand", "1"), "", "", 1, {}, {}, {}},
        {verzoek("prioriteit", "prioriteit", "hoog"), "", "", 0, {}, {}, {}},
        {verzoek("onbekend", "status", "gesloten"), "", "", 0, {}, {}, {}},
    };
    // The fields outside the action are compared too, so an action that also changed something
    // else would fail here.
    for (const auto& g : gevallen) {
        const store::Wijziging wz = wijzigingUit(g.v, 42, amsterdam);
        EXPECT_EQ(wz.Status, g.status) << g.v.actie;
        EXPECT_EQ(wz.Soort, g.soort) << g.v.actie;
        EXPECT_EQ(wz.Prioriteit, g.prioriteit) << g.v.actie;
        EXPECT_EQ(wz.Toegewezen, g.toegewezen) << g.v.actie;
        EXPECT_EQ(wz.GeplandOp, g.gepland) << g.v.actie;
        EXPECT_EQ(wz.Deadline, g.deadline) << g.v.actie;
    }
    // The reason is read before the action is looked at, so it comes along with a deadline change
    // as with any other, without its outer white space.
    WijzigVerzoek metReden = verzoek("deadline", "deadline", "2026-07-05T14:07");
    metReden.reden = "  klant op vakantie\n";
    EXPECT_EQ(wijzigingUit(metReden, 42, amsterdam).Reden, "klant op vakantie");
}

// Zero and negative ids are no agent and need no right. The last row has no signed-in user: any
// real agent is then someone else.
TEST(Nieuw, AssigningToAnotherTakesTheRight) {
    struct Geval {
        std::int64_t agent, zelf;
        bool recht;
    };
    const Geval gevallen[] = {{0, 5, false}, {-1, 5, false}, {5, 5, false}, {6, 5, true}, {6, 0, true}};
    for (const auto& g : gevallen) EXPECT_EQ(vraagtToewijsRecht(g.agent, g.zelf), g.recht) << g.agent << "/" << g.zelf;
}

// A description of nothing but white space counts as absent and adds no empty line. With an empty
// subject the separator still stands in front of the description.
TEST(Nieuw, MergedReportText) {
    struct Geval {
        std::string_view onderwerp, beschrijving, tekst;
    };
    const Geval gevallen[] = {
        {"Printer stuk", "Papier loopt vast", "Printer stuk\n\nPapier loopt vast"},
        {"  Printer stuk \n", "", "Printer stuk"},
        {"Printer stuk", " \t\n", "Printer stuk"},
        {"", "Alleen tekst", "\n\nAlleen tekst"},
        {"", "", ""},
    };
    for (const auto& g : gevallen) EXPECT_EQ(samenvoegTekst(g.onderwerp, g.beschrijving), g.tekst) << g.onderwerp;
}

// Besides the answer, the test records whether the look-up was called at all, since it should run
// only when both settings allow logging.
TEST(TicketPagina, ViewAuditOncePerHour) {
    struct Geval {
        std::string_view inzage, aan;
        bool kortGeleden, loggen, gevraagd;
    };
    // A setting counts as on for the exact text "1"; "ja" and an empty text are off. The second
    // row is the one case where the look-up itself stops the logging.
    const Geval gevallen[] = {
        {"1", "1", false, true, true},   {"1", "1", true, false, true}, {"0", "1", false, false, false},
        {"1", "0", false, false, false}, {"", "", false, false, false}, {"ja", "1", false, false, false},
    };
    for (const auto& g : gevallen) {
        // Starts anew for each case, so a call made in an earlier row cannot count for this one.
        bool gevraagd = false;
        EXPECT_EQ(inzageLoggen(g.inzage, g.aan,
                               [&] {
                                   gevraagd = true;
                                   return g.kortGeleden;
                               }),
                  g.loggen)
            << g.inzage << "/" << g.aan << "/" << g.kortGeleden;
        EXPECT_EQ(gevraagd, g.gevraagd) << g.inzage << "/" << g.aan;
    }
}

// The pairs are the number of entries and how many fold away. Four is the last count without a
// fold, and five folds exactly one.
TEST(TicketPagina, HistoryFold) {
    const std::pair<std::size_t, std::size_t> gevallen[] = {{0, 0}, {1, 0}, {4, 0}, {5, 1}, {12, 8}};
    for (const auto& [aantal, weg] : gevallen) EXPECT_EQ(weggevouwenRegels(aantal), weg) << aantal;
}

// Each of the three conditions is broken in turn. A ticket on "wacht" keeps its deadline running,
// unlike a resolved or closed one. The function is given no current time, so the date in the rows
// matters only by being there.
TEST(TicketPagina, FirstResponseDeadlineRuns) {
    struct Geval {
        std::string_view vervalt, status;
        bool gereageerd, loopt;
    };
    const Geval gevallen[] = {
        {"2026-03-05T13:07:00.000Z", "nieuw", false, true},
        {"2026-03-05T13:07:00.000Z", "in_behandeling", false, true},
        {"2026-03-05T13:07:00.000Z", "wacht", false, true},
        {"2026-03-05T13:07:00.000Z", "nieuw", true, false},
        {"2026-03-05T13:07:00.000Z", "opgelost", false, false},
        {"2026-03-05T13:07:00.000Z", "gesloten", false, false},
        {"", "nieuw", false, false},
    };
    for (const auto& g : gevallen) {
        store::Ticket t;
        t.ReactieVervalt = std::string(g.vervalt);
        t.Status = store::StatusVanTekst(g.status);
        EXPECT_EQ(reactieTermijnLoopt(t, g.gereageerd), g.loopt) << g.vervalt << "/" << g.status;
    }
}

TEST(ParseCC, Cases) {
    using Lijst = std::vector<std::string>;
    struct Geval {
        std::string in;
        Lijst lijst;
        std::string fout;
    };
    // `elf` holds eleven different addresses, one over the cap. `elfMetDubbel` also types eleven,
    // but the last repeats a3 in capitals, so ten remain and the list is accepted.
    std::string elf, elfMetDubbel;
    for (int i = 0; i < 11; ++i) elf += "a" + std::to_string(i) + "@x.nl ";
    for (int i = 0; i < 10; ++i) elfMetDubbel += "a" + std::to_string(i) + "@x.nl,";
    elfMetDubbel += "A3@X.NL";
    // In the row with the carriage return the space after "Bcc:" does split, so the refused field,
    // and with it the error text, ends at the colon.
    Geval gevallen[] = {
        {"", {}, ""},
        {" ;,\t\n", {}, ""},
        // The second is the first in capitals: dropped; the first stays as typed.
        {"Jan@x.nl; JAN@X.NL,piet@y.nl", {"Jan@x.nl", "piet@y.nl"}, ""},
        {elf, {}, "Maximaal tien CC-adressen."},
        {elfMetDubbel,
         Lijst{"a0@x.nl", "a1@x.nl", "a2@x.nl", "a3@x.nl", "a4@x.nl", "a5@x.nl", "a6@x.nl", "a7@x.nl", "a8@x.nl",
               "a9@x.nl"},
         ""},
        {"jan@x..nl", {}, "Dit is geen geldig CC-adres: jan@x..nl"},
        {"piet@y.nl jan", {}, "Dit is geen geldig CC-adres: jan"},
        // A carriage return does not split: it would reach the mail head.
        {"a@x.nl\rBcc: b@y.nl", {}, "Dit is geen geldig CC-adres: a@x.nl\rBcc:"},
        {"a@x.nl\x01", {}, "Dit is geen geldig CC-adres: a@x.nl\x01"},
        {"<a@x.nl>", {}, "Dit is geen geldig CC-adres: <a@x.nl>"},
    };
    for (const auto& g : gevallen) {
        auto [lijst, fout] = parseCC(g.in);
        EXPECT_EQ(lijst, g.lijst) << g.in;
        EXPECT_EQ(fout, g.fout) << g.in;
    }
}

// Runs zelfdeMoment over blank, readable and unreadable texts, then geplandVoorOpslag on the two
// nights when the clock changes.
TEST(ZelfdeMoment, Cases) {
    // The form's local time is the desk's (Amsterdam), whatever zone the process runs in.
    const sla::Zone amsterdam = *sla::Zone::Zoek("Europe/Amsterdam");
    struct Geval {
        std::string form, opgeslagen;
        bool zelfde;
    };
    // The July row with 13:07Z would pass if the winter offset were used all year, so it guards
    // the choice of offset by date. A stored text without a zone is read as desk time, which makes
    // 14:07 on both sides equal.
    const Geval gevallen[] = {
        {"", "", true},
        {"  ", "", true},
        {"", "2026-03-05", false},
        {"2026-03-05T14:07", "2026-03-05T13:07:00.000Z", true},  // winter time, UTC+1
        {"2026-07-05T14:07", "2026-07-05T12:07:00.000Z", true},  // summer time, UTC+2
        {"2026-07-05T14:07", "2026-07-05T13:07:00.000Z", false},
        {"2026-03-05T14:07", "2026-03-05T14:07", true},
        {" 2026-03-05T14:07 ", "2026-03-05T13:07:00.000Z", true},
        {"2026-03-05T14:08", "2026-03-05T13:07:00.000Z", false},
        {"2026-03-05", "2026-03-05", true},
        {"morgen", "morgen", true},
        {"morgen", "overmorgen", false},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(zelfdeMoment(g.form, g.opgeslagen, amsterdam), g.zelfde) << g.form << " / " << g.opgeslagen;
    // On this night the clock goes from 02:00 to 03:00, so 02:30 does not exist. It is taken at
    // the winter offset, UTC+1, which gives 01:30Z, shown on the clock as 03:30.
    EXPECT_EQ(geplandVoorOpslag("2026-03-29T02:30", amsterdam), "2026-03-29T01:30:00.000Z");  // skipped hour
    // Here 02:30 comes twice, at 00:30Z in summer time and at 01:30Z in winter time; the earlier
    // one is expected.
    EXPECT_EQ(geplandVoorOpslag("2026-10-25T02:30", amsterdam), "2026-10-25T00:30:00.000Z");  // first of two
    EXPECT_EQ(geplandVoorOpslag("volgende week", amsterdam), "volgende week");
}

TEST(CC, StoredForm) {
    EXPECT_EQ(ccTekst({}), "");
    EXPECT_EQ(ccTekst({"a@x.nl"}), "a@x.nl");
    EXPECT_EQ(ccTekst({"a@x.nl", "B@y.nl"}), "a@x.nl,B@y.nl");
}

// A caller store of two users; a new caller gets the next id unless making fails.
struct NepMelders {
    std::map<std::int64_t, store::Gebruiker> gebruikers;
    bool makenMislukt = false;
    // The name and address of each account made, in order. Its length also decides the next id.
    std::vector<std::pair<std::string, std::string>> gemaakt;

    // The functions hold a pointer to this object, so it must outlive the MelderBron it hands out.
    MelderBron bron() {
        return {
            .gebruiker = [this](std::int64_t id) -> std::optional<store::Gebruiker> {
                auto it = gebruikers.find(id);
                if (it == gebruikers.end()) return std::nullopt;
                return it->second;
            },
            .gebruikerVoorEmail = [this](std::string_view email) -> std::optional<store::Gebruiker> {
                // Compares the address byte for byte, so the cases must type a known address
                // exactly as it is stored.
                for (const auto& [id, g] : gebruikers)
                    if (g.Email == email) return g;
                return std::nullopt;
            },
            .maakMelder = [this](std::string_view naam, std::string_view email) -> std::optional<std::int64_t> {
                // Leaves before anything is recorded, so a failed attempt does not count as an
                // account made.
                if (makenMislukt) return std::nullopt;
                gemaakt.emplace_back(naam, email);
                // Taken after the new entry is added, so the first id is 101, clear of the users 7
                // and 8 set up by the test.
                const std::int64_t id = 100 + static_cast<std::int64_t>(gemaakt.size());
                store::Gebruiker g;
                g.ID = id;
                g.Naam = std::string(naam);
                g.Email = std::string(email);
                // Stored at once, because kiesMelder reads the new user back by this id.
                gebruikers[id] = g;
                return id;
            },
        };
    }
};

// Follows kiesMelder through each way of naming a caller: by id, by a known address, by a new
// address, by name alone and by nothing.
TEST(Melder, ResolutionFromTheFieldsForm) {
    auto gebruiker = [](std::int64_t id, std::string naam, std::string email) {
        store::Gebruiker g;
        g.ID = id;
        g.Naam = std::move(naam);
        g.Email = std::move(email);
        return g;
    };
    struct Geval {
        std::string naam;
        MelderKeuze in;
        bool makenMislukt;
        MelderKeuze uit;
        // Whether an account must have been made; the id alone would not show a needless one.
        bool nieuwGemaakt;
    };
    // With a known address the typed "A." gives way to the stored name, because the user is read
    // back by id. The unknown id 55 is kept, and its typed address neither looks up nor makes a
    // user, since that happens for id 0 alone.
    const Geval gevallen[] = {
        // A chosen user's own name and address win over what was typed.
        {"chosen user", {7, "Typed", "typed@x.nl"}, false, {7, "Anna de Vries", "anna@x.nl"}, false},
        {"chosen user, nothing typed", {7, "", ""}, false, {7, "Anna de Vries", "anna@x.nl"}, false},
        // A typed address of a known user finds that user.
        {"known address", {0, "A.", "anna@x.nl"}, false, {7, "Anna de Vries", "anna@x.nl"}, false},
        {"known address, no name", {0, "", "bert@x.nl"}, false, {8, "Bert", "bert@x.nl"}, false},
        // An unknown address becomes a new caller, with the typed name.
        {"new address", {0, "Piet", "piet@y.nl"}, false, {101, "Piet", "piet@y.nl"}, true},
        {"making fails", {0, "Piet", "piet@y.nl"}, true, {0, "Piet", "piet@y.nl"}, false},
        // A name alone is kept as typed, without a user.
        {"name only", {0, "Alleen naam", ""}, false, {0, "Alleen naam", ""}, false},
        {"nothing", {0, "", ""}, false, {0, "", ""}, false},
        // An id that names no user keeps the typed fields.
        {"unknown id", {55, "X", "x@x.nl"}, false, {55, "X", "x@x.nl"}, false},
    };
    for (const auto& g : gevallen) {
        NepMelders melders;
        melders.gebruikers[7] = gebruiker(7, "Anna de Vries", "anna@x.nl");
        melders.gebruikers[8] = gebruiker(8, "Bert", "bert@x.nl");
        melders.makenMislukt = g.makenMislukt;
        const MelderKeuze m = kiesMelder(g.in, melders.bron());
        EXPECT_EQ(m.id, g.uit.id) << g.naam;
        EXPECT_EQ(m.naam, g.uit.naam) << g.naam;
        EXPECT_EQ(m.email, g.uit.email) << g.naam;
        // Catches a second account as well as a missing one, since the exact number is compared.
        EXPECT_EQ(melders.gemaakt.size(), g.nieuwGemaakt ? 1u : 0u) << g.naam;
    }
}

}  // namespace
}  // namespace orvanta::web
