// A walk over every menu page and settings topic, as administrator and as agent, in Dutch
// and in English, at 1280 and at 390 pixels wide. A page fails on:
//   - a link or form on it that answers 404 or 500 (pages still to come are listed below),
//   - a catalogue key or a stored ISO time in its text,
//   - a Dutch catalogue text on an English page, or an English one on a Dutch page,
//   - being wider than the window,
//   - a dangerous form (NetBird, a mailbox, the logo, a Microsoft 365 link) that does not ask first.
// Then the screens of the first day, in both languages and at both widths: forms that keep what
// was typed when they refuse it, statuses that say only what is true, and pages that show each
// reader only what he may use.
//
// Each part below runs as a ctest entry of its own, against a desk of its own, so that each
// stays far below its time limit on a busy machine.
// delen: beheerder-nl beheerder-en agent eerste-dag-nl eerste-dag-en
"use strict";
const { after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./hulp");

after(h.sluit);

// Paths the menu already names whose pages come later; remove a path once its page exists.
const later = new Set(["/koppelingen/csv", "/koppelingen/import", "/koppelingen/updates"]);

const talen = {};
for (const taal of ["nl", "en"]) {
    const platte = {};
    const bestand = JSON.parse(fs.readFileSync(path.join(__dirname, "../../talen", taal + ".json"), "utf8"));
    for (const [sleutel, waarde] of Object.entries(bestand)) {
        if (typeof waarde === "string") platte[sleutel] = waarde;
        else if (waarde && typeof waarde.other === "string") platte[sleutel] = waarde.other;
    }
    talen[taal] = platte;
}
const sleutels = new Set(Object.keys(talen.nl));
const voorvoegsels = new Set([...sleutels].map((s) => s.split(".")[0]));

// Texts of one language that give the reader away: whole sentences that differ between the two
// catalogues and contain no placeholder, so that they can be found verbatim.
function kenmerkend(taal, ander) {
    const uit = [];
    for (const [sleutel, tekst] of Object.entries(talen[taal])) {
        // Messages to callers are edited in each of their languages on the messages page.
        if (sleutel.startsWith("melder.")) continue;
        const anders = talen[ander][sleutel];
        if (!anders || anders === tekst || tekst.includes("{") || tekst.length < 16 || !tekst.includes(" ")) continue;
        uit.push(tekst);
    }
    return uit;
}
const vreemd = { en: kenmerkend("nl", "en"), nl: kenmerkend("en", "nl") };

const gebruikers = [
    { email: "bea@voorbeeld.test", taal: "nl", beheerder: true },
    { email: "eve@voorbeeld.test", taal: "en", beheerder: true },
    { email: "anna@voorbeeld.test", taal: "nl", beheerder: false },
    { email: "adam@voorbeeld.test", taal: "en", beheerder: false },
];

// Steps that cannot be taken back with one click: each asks first (data-bevestig).
const gevaarlijk =
    /^\/koppelingen\/remote\/(los|verwijder)$|^\/koppelingen\/mailbox\/\d+\/(verbreken|verwijderen)$|^\/instellingen\/logo\/verwijderen$|^\/koppelingen\/ms\/ontkoppel$/;

// Never followed: signing out, and downloads that start a file instead of a page.
const nietVolgen = (pad) => /uitlog|logout|afmeld|export|download|\.csv|\.pdf|\.zip/.test(pad);

// The menu's pages, and for an administrator every settings topic page.
async function paginas(page, beheerder) {
    await tempo();
    await h.open(page, "/");
    const menu = await page.$$eval("a.menu-item", (as) => as.map((a) => new URL(a.href).pathname));
    let onderwerpen = [];
    if (beheerder) {
        await tempo();
        await h.open(page, "/instellingen");
        onderwerpen = await page.$$eval("a[href^='/instellingen/']", (as) => as.map((a) => new URL(a.href).pathname));
    }
    // Topic pages only: deeper paths are actions and downloads, checked as link targets.
    return [...new Set([...menu, ...onderwerpen.filter((p) => p.split("/").length === 3)])].filter(
        (p) => !nietVolgen(p),
    );
}

// Whether each link and form target of the page answers; each path once per walk.
async function doelen(page) {
    return page.$$eval("a[href], form[action]", (els) =>
        els
            .map((e) => new URL(e.tagName === "A" ? e.href : e.action, location.href))
            .filter((u) => u.origin === location.origin)
            .map((u) => u.pathname),
    );
}

async function bekijk(page, pad, taal) {
    const fouten = [];
    await tempo();
    const antwoord = await h.open(page, pad);
    if (antwoord.status() === 404 || antwoord.status() >= 500) fouten.push(`${pad}: status ${antwoord.status()}`);
    // What the page says itself: edit fields and their previews hold the users' own texts
    // (message templates exist in each language), and text marked as another language is meant so.
    const tekst = await page.evaluate((taal) => {
        const weg = [...document.querySelectorAll("textarea, [data-voorbeeld-van], [lang]")].filter(
            (e) => e.tagName !== "HTML" && !(e.lang && e.lang.startsWith(taal)),
        );
        const stijl = weg.map((e) => e.style.display);
        weg.forEach((e) => (e.style.display = "none"));
        const uit = document.body.innerText;
        weg.forEach((e, i) => (e.style.display = stijl[i]));
        return uit;
    }, taal);
    for (const woord of tekst.match(/\b[a-z][a-z0-9_]*(\.[a-z0-9_]+)+\b/g) || []) {
        if (voorvoegsels.has(woord.split(".")[0]) && sleutels.has(woord)) fouten.push(`${pad}: catalogue key ${woord}`);
    }
    for (const tijd of tekst.match(/\d{4}-\d\d-\d\dT\d\d:\d\d/g) || []) fouten.push(`${pad}: stored time ${tijd}`);
    for (const zin of vreemd[taal]) if (tekst.includes(zin)) fouten.push(`${pad}: other language "${zin}"`);
    for (const actie of await page.$$eval("form[action]:not([data-bevestig])", (fs) => fs.map((f) => f.getAttribute("action"))))
        if (gevaarlijk.test(actie)) fouten.push(`${pad}: ${actie} asks nothing first`);
    const breed = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    if (breed > 1) fouten.push(`${pad}: ${breed}px wider than the window`);
    return { fouten, doelen: await doelen(page) };
}

// The desk allows 300 page requests a minute per address: the walk keeps well under it, and
// its static files come from the source folder instead of the desk.
const verzoeken = [];
async function tempo() {
    for (;;) {
        const nu = Date.now();
        while (verzoeken.length && verzoeken[0] < nu - 60000) verzoeken.shift();
        if (verzoeken.length < 200) break;
        await new Promise((klaar) => setTimeout(klaar, verzoeken[0] + 60000 - nu + 50));
    }
    verzoeken.push(Date.now());
}
const statisch = path.join(__dirname, "../../static");

// Each link target is asked once in the whole walk.
const gezien = new Set();
for (const g of gebruikers) {
    for (const breedte of [1280, 390]) {
        const deel = h.deel(g.beheerder ? `beheerder-${g.taal}` : "agent");
        deel(`${g.beheerder ? "administrator" : "agent"} in ${g.taal} at ${breedte} px`, async () => {
            const { page, context, fouten: scriptFouten } = await h.ingelogd(g.email, {
                width: breedte,
                height: 900,
                locale: g.taal === "en" ? "en-GB" : "nl-NL",
            });
            await context.route("**/static/**", (route) => {
                const bestand = path.join(statisch, path.basename(new URL(route.request().url()).pathname));
                return fs.existsSync(bestand) ? route.fulfill({ path: bestand }) : route.continue();
            });
            const fouten = [];
            // Whatever a page loads by itself (parts, counters) must answer too; the browser
            // names only the status, this names the address.
            page.on("response", (a) => {
                if (a.status() >= 400) fouten.push(`${new URL(page.url()).pathname} loads ${new URL(a.url()).pathname}: status ${a.status()}`);
            });
            for (const pad of await paginas(page, g.beheerder)) {
                if (later.has(pad)) continue;
                const uit = await bekijk(page, pad, g.taal);
                fouten.push(...uit.fouten);
                for (const doel of uit.doelen) {
                    if (gezien.has(doel) || later.has(doel) || nietVolgen(doel)) continue;
                    gezien.add(doel);
                    await tempo();
                    const a = await context.request.get(h.url(doel), { maxRedirects: 0 });
                    if (a.status() === 404 || a.status() >= 500) fouten.push(`${pad} → ${doel}: status ${a.status()}`);
                }
            }
            assert.deepEqual(fouten, []);
            assert.deepEqual(scriptFouten.filter((f) => !f.startsWith("console: Failed to load resource")), []);
            await context.close();
        });
    }
}

// ---- The first day's screens ---------------------------------------------------------------

const beheerderIn = { nl: "bea@voorbeeld.test", en: "eve@voorbeeld.test" };
const agentIn = { nl: "anna@voorbeeld.test", en: "adam@voorbeeld.test" };
const locale = (taal) => (taal === "en" ? "en-GB" : "nl-NL");
// A catalogue text with its placeholders filled.
function tekst(taal, sleutel, waarden = {}) {
    const t = talen[taal][sleutel];
    if (t === undefined) throw new Error(`${sleutel} is not in the ${taal} catalogue`);
    return t.replace(/\{(\w+)\}/g, (_, n) => String(waarden[n]));
}
const eigenPoort = new URL(h.url("/")).port;

async function als(email, taal, breedte) {
    await tempo();
    const p = await h.ingelogd(email, { width: breedte, height: 900, locale: locale(taal) });
    await p.context.route("**/static/**", (route) => {
        const bestand = path.join(statisch, path.basename(new URL(route.request().url()).pathname));
        return fs.existsSync(bestand) ? route.fulfill({ path: bestand }) : route.continue();
    });
    return p;
}

// Submits the form that `knop` belongs to and gives the answer of the page that follows.
async function verstuur(page, knop) {
    await tempo();
    const [antwoord] = await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click(knop)]);
    return antwoord;
}

for (const taal of ["nl", "en"]) {
    for (const breedte of [1280, 390]) {
        const deel = h.deel(`eerste-dag-${taal}`);
        deel(`first day in ${taal} at ${breedte} px: refused forms keep what was typed`, async () => {
            const { page, context, fouten } = await als(beheerderIn[taal], taal, breedte);

            // The HTTPS wizard: the desk's own plain port is refused; names, port and the
            // unticked firewall box come back as typed.
            await tempo();
            await h.open(page, "/instellingen/https?stap=eigen");
            await page.fill("textarea[name=extra]", "desk.voorbeeld.test");
            await page.fill("form[action='/instellingen/https/eigen'] input[name=poort]", eigenPoort);
            await page.uncheck("form[action='/instellingen/https/eigen'] input[name=firewall]");
            let a = await verstuur(page, "form[action='/instellingen/https/eigen'] button[type=submit]");
            assert.equal(a.status(), 422);
            assert.equal((await page.textContent("#wizardfout")).trim(), tekst(taal, "https.fout_poort", { poort: eigenPoort }));
            assert.equal(await page.inputValue("textarea[name=extra]"), "desk.voorbeeld.test");
            assert.equal(await page.inputValue("form[action='/instellingen/https/eigen'] input[name=poort]"), eigenPoort);
            assert.equal(await page.isChecked("form[action='/instellingen/https/eigen'] input[name=firewall]"), false);

            // Settings, Organisation: another field refused, the own networks stay as typed.
            await tempo();
            await h.open(page, "/instellingen/organisatie");
            await page.fill("textarea[name=eigen_netwerk]", "10.9.0.0/16\n172.16.5.1");
            await page.evaluate(() => {
                document.querySelector("input[name=privacy_url]").value = "javascript:alert(1)";
            });
            await tempo();
            [a] = await Promise.all([
                page.waitForNavigation({ waitUntil: "load" }),
                page.evaluate(() => document.getElementById("instellingenform").submit()),
            ]);
            assert.equal(a.status(), 400);
            assert.equal(await page.inputValue("textarea[name=eigen_netwerk]"), "10.9.0.0/16\n172.16.5.1");

            // Adding a colleague with a taken address is named as such.
            await tempo();
            await h.open(page, "/agents");
            await page.fill("form.agent-nieuw input[name=naam]", "Anna Tweede");
            await page.fill("form.agent-nieuw input[name=email]", agentIn[taal]);
            await page.fill("form.agent-nieuw input[name=wachtwoord]", "wachtwoord123");
            a = await verstuur(page, "form.agent-nieuw button[type=submit]");
            assert.equal(a.status(), 422);
            assert.equal(await page.locator("[role=alert]", { hasText: tekst(taal, "agents.adres_al_in_gebruik") }).count(), 1);
            assert.equal(await page.inputValue("form.agent-nieuw input[name=naam]"), "Anna Tweede");

            assert.deepEqual(fouten.filter((f) => !f.startsWith("console: Failed to load resource")), []);
            await context.close();
        });

        deel(`first day in ${taal} at ${breedte} px: true statuses, questions first, only what one may use`, async () => {
            const { page, context, fouten } = await als(beheerderIn[taal], taal, breedte);

            // The settings search finds the outgoing mail server.
            await tempo();
            await h.open(page, "/instellingen");
            await page.fill("#instellingen-zoekvak", "smtp");
            assert.equal(await page.locator("#instellingen-treffers a[href='/koppelingen#smtp']").count(), 1);

            // Switching a mailbox off asks first; saying no leaves it on.
            await tempo();
            await h.open(page, "/koppelingen");
            let vraag = "";
            page.once("dialog", (d) => {
                vraag = d.message();
                d.dismiss();
            });
            const uitzetten = page.locator("form[action$='/verbreken'] button");
            await uitzetten.scrollIntoViewIfNeeded();
            await uitzetten.click();
            assert.equal(vraag, tekst(taal, "koppelingen.uitzetten_zeker"));
            assert.equal(new URL(page.url()).pathname, "/koppelingen");

            // The mailbox row with its error keeps its buttons in view on a desktop screen.
            if (breedte >= 1280) {
                const buiten = await page.$$eval("tr.postbus .postbus-knoppen button", (knoppen) =>
                    knoppen.filter((k) => {
                        const vak = k.closest(".tabelvak").getBoundingClientRect();
                        const r = k.getBoundingClientRect();
                        return r.right > vak.right + 1 || r.left < vak.left - 1;
                    }).length,
                );
                assert.equal(buiten, 0, "mailbox buttons outside the visible table");
            }
            // Every fold's marker stands on the line of its heading: the heading's first line starts
            // at the top of its summary, not a line below the marker.
            const los = await page.$$eval("details > summary > h2", (koppen) =>
                koppen
                    .filter((k) => {
                        const regel = k.getClientRects()[0];
                        const kop = k.closest("summary");
                        const boven = kop.getBoundingClientRect().top + parseFloat(getComputedStyle(kop).paddingTop);
                        return regel.top - boven > regel.height / 2;
                    })
                    .map((k) => k.textContent.trim()),
            );
            assert.deepEqual(los, [], "fold markers on a line of their own");
            assert.deepEqual(fouten.filter((f) => !f.startsWith("console: Failed to load resource")), []);
            await context.close();

            // An agent sees no way to the administrators' import and no directory error he cannot mend.
            const agent = await als(agentIn[taal], taal, breedte);
            await tempo();
            await h.open(agent.page, "/inventaris");
            assert.equal(await agent.page.locator("a[href^='/koppelingen/csv']").count(), 0);
            assert.equal(await agent.page.locator("main .melding.ernstig").count(), 0);
            await agent.context.close();

            // The report form promises a follow link only when the confirmation carries one (off here);
            // a report with bytes of another encoding is taken, not answered with 500.
            const bezoeker = await h.pagina({ width: breedte, height: 900, locale: locale(taal) });
            await tempo();
            await h.open(bezoeker.page, "/meld");
            if (breedte >= 1280) {
                await bezoeker.page.fill("#onderwerp", "Printer piept");
                await bezoeker.page.fill("input[name=email]", "piet@voorbeeld.test");
                const klaar = await verstuur(bezoeker.page, "form[action='/meld'] button[type=submit]");
                assert.equal(klaar.status(), 200);
                const gezegd = await bezoeker.page.innerText("body");
                assert.ok(!gezegd.includes(tekst(taal, "portaal.klaar.bewaar")), "a follow link is promised");
                assert.ok(gezegd.includes(tekst(taal, "portaal.klaar.bewaar_zonder_link")));
            } else {
                const token = await bezoeker.page.getAttribute("form[action='/meld'] input[name=_csrf]", "value");
                const grens = "----dagtwee";
                // Headers and fields as single bytes: é is 0xE9, as a Windows program sends it.
                const deel = (kop, inhoud) =>
                    Buffer.concat([Buffer.from(`--${grens}\r\n${kop}\r\n\r\n`, "latin1"), inhoud, Buffer.from("\r\n")]);
                const body = Buffer.concat([
                    deel('Content-Disposition: form-data; name="_csrf"', Buffer.from(token)),
                    deel('Content-Disposition: form-data; name="onderwerp"', Buffer.from("Caf\xe9 \x93koffie\x94", "latin1")),
                    deel('Content-Disposition: form-data; name="beschrijving"', Buffer.from("Na\xefef", "latin1")),
                    deel('Content-Disposition: form-data; name="naam"', Buffer.from("Jos\xe9", "latin1")),
                    deel('Content-Disposition: form-data; name="email"', Buffer.from("jose@voorbeeld.test")),
                    deel('Content-Disposition: form-data; name="foto"; filename="r\xe9sum\xe9.txt"\r\nContent-Type: text/plain', Buffer.from("tekst")),
                    Buffer.from(`--${grens}--\r\n`),
                ]);
                await tempo();
                const a = await bezoeker.context.request.post(h.url("/meld"), {
                    headers: { "Content-Type": `multipart/form-data; boundary=${grens}` },
                    data: body,
                    maxRedirects: 0,
                });
                assert.equal(a.status(), 303, await a.text());
            }
            await bezoeker.context.close();
        });
    }
}

// Last, when every colleague has signed in: the limits per address, and the port.
h.deel("eerste-dag-en")("first day: past a limit, a page of the desk keeps what was typed; the page's Opslaan stores the port", async () => {
    for (const [taal, breedte] of [["nl", 1280], ["en", 390]]) {
        const { page, context } = await h.pagina({ width: breedte, height: 900, locale: locale(taal) });
        let a = null;
        // Five sign-ins a minute per address: the sixth (and every one after it) is refused.
        for (let i = 0; i < 6; i++) {
            await tempo();
            await h.open(page, "/login");
            await page.fill("#email", "nemo@voorbeeld.test");
            await page.fill("#wachtwoord", "niet-dit-wachtwoord");
            a = await verstuur(page, "form[action='/login'] button[type=submit]");
            if (a.status() === 429) break;
        }
        assert.equal(a.status(), 429);
        assert.equal(await page.inputValue("#email"), "nemo@voorbeeld.test");
        assert.equal((await page.textContent("[role=alert]")).trim(), tekst(taal, "login.fout.teveel"));
        assert.ok(!(await page.content()).includes("niet-dit-wachtwoord"));
        // The same for a code by mail: its own page again at the address step, the address still typed.
        for (let i = 0; i < 6; i++) {
            await tempo();
            await h.open(page, "/login/code");
            await page.fill("#email", "nemo@voorbeeld.test");
            a = await verstuur(page, "form[action='/login/code'] button[type=submit]");
            if (a.status() === 429) break;
        }
        assert.equal(a.status(), 429);
        assert.equal(await page.inputValue("#email"), "nemo@voorbeeld.test");
        assert.equal((await page.textContent("[role=alert]")).trim(), tekst(taal, "login.fout.teveel"));
        await context.close();
    }

    const { page, context, fouten } = await als(beheerderIn.en, "en", 1280);
    await tempo();
    await h.open(page, "/instellingen/beveiliging");
    const nieuw = String(await h.vrijePoort());
    await page.fill("input[name=poort]", nieuw);
    await page.uncheck("input[name=firewall_mee]");
    await verstuur(page, ".onderwerp-kop button[form=instellingenform]");
    assert.match(page.url(), /melding=poort/);
    assert.equal(await page.inputValue("input[name=poort]"), nieuw);
    // And back, through the section's own button.
    await page.fill("input[name=poort]", eigenPoort);
    await verstuur(page, "#netwerk button[form=instellingenform]");
    assert.equal(await page.inputValue("input[name=poort]"), eigenPoort);
    assert.deepEqual(fouten.filter((f) => !f.startsWith("console: Failed to load resource")), []);
    await context.close();
});
