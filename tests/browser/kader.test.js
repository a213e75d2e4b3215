// The page frame in a real browser: sign-in through the form, the menu with its
// marking, collapse and pin, the counters and their refresh, embedded mode, the
// styled error page, the first-name prompt and the manual in both languages.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const binnen = (email, opties) => h.ingelogd(email, opties);

const gemarkeerd = (page) => page.locator(".menu-item[aria-current=page]").getAttribute("href");
const menuDicht = (page) => page.evaluate(() => document.documentElement.classList.contains("menu-dicht"));
const menuZichtbaar = async (page) => {
    const vak = await page.locator("#menu").boundingBox();
    return vak !== null && vak.x + vak.width > 1;
};

test("sign-in lands on the overview; a caller is refused; initials are asked for a first name", async () => {
    const { page } = await h.pagina();
    assert.equal(await h.aanmelden(page, "anna@voorbeeld.test"), "/");
    await h.open(page, "/login");
    assert.equal(new URL(page.url()).pathname, "/", "signed in, /login sends on");

    const melder = await h.pagina();
    assert.equal(await h.aanmelden(melder.page, "carla@voorbeeld.test"), "/login");
    assert.equal(await melder.page.inputValue("#email"), "carla@voorbeeld.test");
    assert.match(await melder.page.locator("[role=alert]").innerText(), /klopt niet/);

    const jj = await h.ingelogd("jj@voorbeeld.test");
    await h.open(jj.page, "/handleiding");
    const u = new URL(jj.page.url());
    assert.equal(u.pathname + u.search, "/voornaam?terug=%2Fhandleiding");
    await jj.page.fill("#voornaam", "Jan");
    await Promise.all([jj.page.waitForURL((a) => a.pathname === "/handleiding"),
        jj.page.click("form[action='/voornaam'] button")]);
    await h.open(jj.page, "/handleiding");
    assert.equal(new URL(jj.page.url()).pathname, "/handleiding");
});

test("the current entry is marked: the longest matching address, '/' also for ticket pages", async () => {
    const { page, fouten } = await binnen("ben@voorbeeld.test");
    const gevallen = [
        ["/handleiding", "/handleiding"],
        ["/instellingen/nergens", "/instellingen"],
        ["/tickets/bestaat-niet", "/"],
        ["/kennis/999999", "/kennis"],
    ];
    for (const [pad, entry] of gevallen) {
        await h.open(page, pad);
        assert.equal(await gemarkeerd(page), entry, pad);
        assert.equal(await page.locator(".menu-item[aria-current]").count(), 1, pad);
    }
    // Work, administration and "you": an administrator with the agent role sees all three groups.
    assert.equal(await page.locator(".menu-groep").count(), 3);
    fouten.splice(0);  // the 404 pages above report their status in the console
});

test("collapse and pin are remembered; a collapsed menu slides in on pointing", async () => {
    const { page, fouten } = await binnen("anna@voorbeeld.test", { width: 1400, height: 900 });
    await h.open(page, "/handleiding");
    assert.equal(await menuDicht(page), false);
    assert.equal(await menuZichtbaar(page), true);

    await page.click("#menu-in");
    assert.equal(await menuDicht(page), true);
    await page.waitForFunction(() => document.getElementById("menu").getBoundingClientRect().right <= 1);
    await page.reload();
    assert.equal(await menuDicht(page), true, "collapsed after a reload");
    await page.hover("#menu-knop");
    await page.waitForFunction(() => document.documentElement.classList.contains("menu-open"));
    assert.equal(await page.getAttribute("#menu-knop", "aria-expanded"), "true");

    await page.click("#menu-vast");
    assert.equal(await page.evaluate(() => localStorage.getItem("or_menu")), "vast");
    assert.equal(await menuDicht(page), false);
    await page.setViewportSize({ width: 1100, height: 800 });
    assert.equal(await menuDicht(page), false, "pinned stays open below 1280");
    await page.click("#menu-vast");
    assert.equal(await menuDicht(page), true, "unpinned collapses below 1280");
    await page.keyboard.press("Escape");
    assert.deepEqual(fouten, []);
});

test("on a phone the menu is a button that a tap opens and a tap outside closes", async () => {
    const { page, fouten } = await binnen("anna@voorbeeld.test", { width: 390, height: 844, hasTouch: true, isMobile: true });
    await h.open(page, "/handleiding");
    assert.equal(await menuZichtbaar(page), false);
    await page.tap("#menu-knop");
    await page.waitForFunction(() => document.getElementById("menu").getBoundingClientRect().left >= 0);
    assert.equal(await page.getAttribute("#menu-knop", "aria-expanded"), "true");
    assert.equal(await page.isVisible("#menu-vast"), false, "no pinning on a phone");
    // The button that closes the menu leaves its name and logo clear.
    const knop = await page.locator("#menu-knop").boundingBox();
    const merk = await page.locator(".menu-merk img").boundingBox();
    assert.ok(merk.x >= knop.x + knop.width || merk.y >= knop.y + knop.height, JSON.stringify({ knop, merk }));
    await page.touchscreen.tap(370, 700);  // beside the menu
    await page.waitForFunction(() => !document.documentElement.classList.contains("menu-open"));
    // Nothing sticks out sideways.
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    assert.deepEqual(fouten, []);
});

test("in a narrow window a mouse click on the menu button opens the menu and keeps it open", async () => {
    const { page, fouten } = await binnen("anna@voorbeeld.test", { width: 600, height: 800 });
    await h.open(page, "/handleiding");
    await page.click("#menu-knop");  // the pointer enters the button first, then clicks
    await page.waitForTimeout(300);
    assert.equal(await page.getAttribute("#menu-knop", "aria-expanded"), "true");
    assert.deepEqual(fouten, []);
});

// Signs in without following the answer to the queue: opening the queue records the look at
// the tickets, and the counters are to be read against the look seeded for this user.
async function binnenZonderTeKijken(email) {
    const p = await h.pagina();
    await h.open(p.page, "/login");
    const _csrf = await p.page.locator("form[action='/login'] input[name=_csrf]").inputValue();
    const antwoord = await p.page.request.post("/login", {
        form: { _csrf, email, wachtwoord: "wachtwoord123" }, maxRedirects: 0 });
    assert.equal(antwoord.status(), 303);
    assert.equal(antwoord.headers()["location"], "/");
    return p;
}

test("counters: new tickets since the last look, refreshed every minute, the own list hidden", async () => {
    const { context, page, fouten } = await binnenZonderTeKijken("dirk@voorbeeld.test");
    const tellers = await (await page.request.get("/menu/tellers", { headers: { Accept: "application/json" } })).json();
    assert.deepEqual(tellers, { kennis: 0, problemen: 0, tickets: 3 });

    await context.clock.install();
    await h.open(page, "/handleiding");
    const teller = (soort) => page.locator(`[data-teller=${soort}]`);
    assert.equal(await teller("tickets").innerText(), "3");
    assert.equal(await teller("kennis").isVisible(), false);

    let gevraagd = 0;
    await page.route("**/menu/tellers", (route) => {
        gevraagd++;
        assert.equal(route.request().headers()["accept"], "application/json");
        route.fulfill({ contentType: "application/json", body: '{"kennis":2,"problemen":0,"tickets":5}' });
    });
    await page.clock.runFor(60000);
    await page.waitForFunction(() => document.querySelector("[data-teller=tickets]").textContent === "5");
    assert.equal(await teller("kennis").innerText(), "2");
    assert.equal(await teller("kennis").isVisible(), true);
    assert.equal(await teller("problemen").isVisible(), false);
    assert.equal(gevraagd, 1);

    // On the knowledge list its own counter stays 0 and hidden (the page itself may not exist yet).
    await h.open(page, "/kennis");
    await page.clock.runFor(60000);
    await page.waitForFunction(() => document.querySelector("[data-teller=tickets]").textContent === "5");
    assert.equal(await teller("kennis").isVisible(), false);
    fouten.splice(0);
});

test("embedded: no menu, no heading, no counter polling", async () => {
    const { context, page, fouten } = await binnen("anna@voorbeeld.test");
    await context.clock.install();
    let gevraagd = 0;
    await page.route("**/menu/tellers", (route) => { gevraagd++; route.continue(); });
    await h.open(page, "/handleiding?ingebed=1");
    assert.equal(await page.locator("#menu, #menu-knop, .pagina-kop, .overslaan").count(), 0);
    await page.clock.runFor(120000);
    assert.equal(gevraagd, 0);
    assert.deepEqual(fouten, []);
});

test("the styled 404 page, in the frame for a user and alone for a visitor", async () => {
    const { page } = await binnen("anna@voorbeeld.test");
    const antwoord = await h.open(page, "/bestaat/niet");
    assert.equal(antwoord.status(), 404);
    assert.equal(await page.locator(".fout-status").innerText(), "404");
    assert.equal(await page.locator("h1").innerText(), "Niet gevonden");
    assert.equal(await page.locator("#menu").count(), 1);

    const bezoeker = await h.pagina({ locale: "en-GB" });
    const anoniem = await h.open(bezoeker.page, "/bestaat/niet");
    assert.equal(anoniem.status(), 404);
    assert.equal(await bezoeker.page.locator("h1").innerText(), "Not found");
    assert.equal(await bezoeker.page.locator("#menu, #menu-knop").count(), 0);
    assert.equal(await bezoeker.page.locator(".fout-knoppen a.knop").getAttribute("href"), "/");
});

test("the manual in Dutch and in English, with working contents links", async () => {
    for (const [email, taal, kop] of [["anna@voorbeeld.test", "nl", "Handleiding"], ["ben@voorbeeld.test", "en", "Manual"]]) {
        const { page, fouten } = await binnen(email);
        await h.open(page, "/handleiding");
        assert.equal(await page.getAttribute("html", "lang"), taal);
        assert.equal(await page.locator("main h1").first().innerText(), kop);
        const link = page.locator(".handleiding-inhoud a").nth(3);
        const doel = (await link.getAttribute("href")).slice(1);
        await link.click();
        await page.waitForFunction((id) => location.hash === "#" + id, doel);
        assert.equal(await page.locator(`[id="${doel}"]`).isVisible(), true);
        assert.deepEqual(fouten, [], taal);
    }
});
