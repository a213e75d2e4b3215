// The queue and the dashboard in a real browser: sort order and filters kept
// per user, the list refreshing through htmx, the 300-row cap with its notice,
// editing a status in the row with undo, the ticket beside the list in embedded
// mode, and the dashboard figures.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const nummer = (onderwerp) => h.zaai.tickets.find((t) => t.subject === onderwerp).number;
const onderwerpen = (page) => page.$$eval("#wachtrij-lijst td.onderwerp > a", (as) => as.map((a) => a.textContent));
const tegel = (page, soort) =>
    page.$eval(`[data-tegel="${soort}"] .getal`, (el) => Number(el.textContent)).catch(() => null);
const rij = (page, onderwerp) => page.locator("#wachtrij-lijst tr.rij", { hasText: onderwerp });

// A fresh context of a signed-in agent, on the queue.
async function agent(email, opties = {}) {
    const p = await h.ingelogd(email, opties);
    await h.open(p.page, "/");
    return p;
}

test("sort order and filters are kept per user and the order is never carried in links", async () => {
    const { page, fouten } = await agent("bert@voorbeeld.test");
    await Promise.all([page.waitForURL(/volgorde=onderwerp%3Aop/), page.click("a.sorteer[data-sleutel=onderwerp]")]);
    const oplopend = ["Accu laptop leeg", "Beamer zaal 2", "Cijferslot kapot", "Dockingstation", "Faxapparaat weg"];
    assert.deepEqual(await onderwerpen(page), oplopend);
    assert.equal(await page.textContent("a.sorteer[data-sleutel=onderwerp] .pijl"), "▲");

    // A filter chosen afterwards keeps the order without carrying it.
    await Promise.all([page.waitForURL((u) => u.search === "?filter=open"), page.click("a.chip[data-filter='wachtrij.filter.open']")]);
    assert.deepEqual(await onderwerpen(page), ["Accu laptop leeg", "Beamer zaal 2", "Faxapparaat weg"]);
    const links = await page.$$eval("#wachtrij-lijst a.chip", (as) => as.map((a) => a.getAttribute("href")));
    assert.ok(links.every((l) => !l.includes("volgorde")), links.join(" "));
    assert.match(await page.getAttribute("#wachtrij-lijst", "hx-get"), /^\/wachtrij\/deel\?filter=open$/);

    // The search keeps the chosen filter; the list then holds only the match.
    await page.fill("input[name=zoek]", "beamer");
    await Promise.all([page.waitForURL(/zoek=beamer/), page.press("input[name=zoek]", "Enter")]);
    assert.deepEqual(await onderwerpen(page), ["Beamer zaal 2"]);

    // A new session of the same user sorts the same; another user keeps his own order.
    const tweede = await agent("bert@voorbeeld.test");
    assert.deepEqual(await onderwerpen(tweede.page), oplopend);
    const anna = await agent("anna@voorbeeld.test");
    assert.equal(await anna.page.textContent("a.sorteer[data-sleutel=binnen] .pijl"), "▼");
    assert.equal(await anna.page.$("a.sorteer[data-sleutel=onderwerp] .pijl"), null);
    assert.deepEqual([...fouten, ...tweede.fouten, ...anna.fouten], []);
});

test("the list and the tiles refresh through htmx without reloading the page", async () => {
    const a = await agent("bert@voorbeeld.test");
    await a.page.evaluate(() => { window.nietHerladen = true; });
    assert.equal((await onderwerpen(a.page))[0], "Accu laptop leeg");

    // The same user turns the order around elsewhere: the next poll of the open page shows it.
    const b = await agent("bert@voorbeeld.test");
    await Promise.all([b.page.waitForURL(/volgorde=onderwerp%3Aaf/), b.page.click("a.sorteer[data-sleutel=onderwerp]")]);
    const poll = a.page.waitForRequest((r) => new URL(r.url()).pathname === "/wachtrij/deel", { timeout: 40000 });
    await a.page.waitForFunction(
        () => document.querySelector("#wachtrij-lijst td.onderwerp > a").textContent === "Faxapparaat weg",
        null, { timeout: 40000 });
    assert.equal(new URL((await poll).url()).search, "");  // the order is never carried, also not when polling
    assert.equal(await a.page.evaluate(() => window.nietHerladen), true);

    // "ververs" refreshes both parts at once.
    const lijst = a.page.waitForResponse((r) => new URL(r.url()).pathname === "/wachtrij/deel");
    const tegels = a.page.waitForResponse((r) => new URL(r.url()).pathname === "/dashboard/deel");
    await a.page.evaluate(() => document.body.dispatchEvent(new Event("ververs")));
    assert.equal((await lijst).status(), 200);
    assert.equal((await tegels).status(), 200);
    assert.equal(await a.page.evaluate(() => window.nietHerladen), true);
    assert.deepEqual([...a.fouten, ...b.fouten], []);
});

test("the list stops at 300 rows and says so; the tiles count that cut list", async () => {
    const { page, fouten } = await agent("anna@voorbeeld.test");
    await h.open(page, "/?team=" + h.zaai.teams.Massa);
    assert.equal((await onderwerpen(page)).length, 300);
    assert.match(await page.textContent("#wachtrij-lijst .afgekapt"), /Afgekapt/);
    await h.open(page, "/?team=" + h.zaai.teams.Werkplek);
    assert.equal(await page.$("#wachtrij-lijst .afgekapt"), null);

    // 305 open tickets in scope; of the first 300 by priority, 298 have no owner (302 in all).
    assert.equal(await tegel(page, "zonder"), 298);
    assert.equal(await tegel(page, "telaat"), 0);
    assert.deepEqual(fouten, []);
});

test("the dashboard figures and the tiles as filters", async () => {
    const { page, fouten } = await agent("bert@voorbeeld.test");
    // Counted over every team, also for an agent who sees one team.
    assert.equal(await tegel(page, "nieuw"), 302);
    assert.equal(await tegel(page, "in_behandeling"), 1);
    assert.equal(await tegel(page, "wacht"), 1);
    assert.equal(await tegel(page, "opgelost"), 1);
    assert.equal(await tegel(page, "zonder"), null);  // only for those who manage
    // No reply by an agent yet; one ticket resolved within the minute.
    assert.match(await page.textContent(".gemiddelden"), /reactietijd nog geen data · gemiddelde oplostijd 0 min/);

    await Promise.all([page.waitForURL((u) => u.search === "?filter=opgelost"), page.click("[data-tegel=opgelost]")]);
    assert.deepEqual(await onderwerpen(page), ["Dockingstation"]);
    await Promise.all([page.waitForURL((u) => u.pathname === "/" && u.search === ""), page.click("a.tegelfilter")]);
    assert.deepEqual(fouten, []);
});

test("a status changed in the row can be undone", async () => {
    const { page, fouten } = await agent("bert@voorbeeld.test");
    await h.open(page, "/?filter=open");
    const beamer = rij(page, "Beamer zaal 2");
    await beamer.locator("[data-bewerk=status]").click();
    const keuze = beamer.locator("select.celkeuze");
    const post = page.waitForResponse((r) => r.request().method() === "POST");
    await keuze.selectOption("in_behandeling");
    const antwoord = await post;
    assert.equal(antwoord.status(), 204);
    assert.equal(antwoord.request().headers()["x-snel"], "1");
    const verstuurd = new URLSearchParams(antwoord.request().postData());
    assert.equal(verstuurd.get("actie"), "status");
    assert.equal(verstuurd.get("status"), "in_behandeling");
    assert.ok(verstuurd.get("_csrf").length >= 32);
    assert.match(await page.textContent("#snelmelding"), new RegExp(nummer("Beamer zaal 2") + " is gewijzigd"));
    await page.waitForFunction(() => {
        const r = [...document.querySelectorAll("#wachtrij-lijst tr.rij")].find((x) => x.textContent.includes("Beamer"));
        return r && r.dataset.status === "in_behandeling";
    });

    const terug = page.waitForResponse((r) => r.request().method() === "POST");
    await page.click("#snel-terug");
    assert.equal((await terug).status(), 204);
    await page.waitForFunction(() => {
        const r = [...document.querySelectorAll("#wachtrij-lijst tr.rij")].find((x) => x.textContent.includes("Beamer"));
        return r && r.dataset.status === "nieuw";
    });
    assert.equal(await beamer.locator("[data-bewerk=status]").textContent(), "Nieuw");
    // The notice goes after 6 seconds.
    await page.waitForSelector("#snelmelding", { state: "hidden", timeout: 20000 });
    assert.deepEqual(fouten, []);
});

test("a click on a row opens the ticket beside the list, embedded", async () => {
    const { page, fouten } = await agent("bert@voorbeeld.test");
    const n = nummer("Beamer zaal 2");
    const geladen = page.waitForResponse((r) => new URL(r.url()).pathname === "/tickets/" + n);
    await rij(page, "Beamer zaal 2").locator("td.binnen").click();
    await page.waitForSelector("#ticketpaneel", { state: "visible" });
    assert.equal(new URL(page.url()).searchParams.get("ticket"), n);
    const src = new URL(await page.getAttribute("#paneel-frame", "src"), h.basis);
    assert.equal(src.pathname, "/tickets/" + n);
    assert.equal(src.searchParams.get("ingebed"), "1");
    assert.ok(await page.$eval("#wachtrij-werk", (el) => el.classList.contains("met-paneel")));
    const paneel = await page.$eval("#ticketpaneel", (el) => el.getBoundingClientRect());
    const lijst = await page.$eval(".wachtrij-links", (el) => el.getBoundingClientRect());
    assert.ok(paneel.left >= lijst.right - 1, "the panel stands beside the list");
    const ticketpagina = (await geladen).status() === 200;
    if (ticketpagina) {
        // The ticket page in the frame shows itself without the menu.
        const frame = page.frameLocator("#paneel-frame");
        await frame.locator("body.ingebed").waitFor();
        assert.equal(await frame.locator("#menu").count(), 0);
    }

    await page.keyboard.press("Escape");
    await page.waitForSelector("#ticketpaneel", { state: "hidden" });
    assert.equal(new URL(page.url()).searchParams.get("ticket"), null);

    // A page opened with "ticket" opens it; on a narrow window the ticket opens under its row.
    const smal = await agent("bert@voorbeeld.test", { width: 900, height: 900 });
    await h.open(smal.page, "/?ticket=" + encodeURIComponent(n));
    await smal.page.waitForSelector("#ticketpaneel", { state: "visible" });
    await smal.page.click("#paneel-sluit");
    await rij(smal.page, "Beamer zaal 2").locator("td.binnen").click();
    const onder = await smal.page.$eval("#ticketpaneel", (el) => {
        const tr = el.closest("tr.paneel-rij");
        return tr && tr.previousElementSibling.dataset.nummer;
    });
    assert.equal(onder, n);
    // Phone width: nothing sticks out sideways.
    const telefoon = await agent("bert@voorbeeld.test", { width: 390, height: 844 });
    assert.ok(await telefoon.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1));
    // A row's status and owner stay on screen.
    for (const veld of ["status", "agent"]) {
        const vak = await rij(telefoon.page, "Beamer zaal 2").locator(`[data-bewerk=${veld}]`).boundingBox();
        assert.ok(vak && vak.x >= 0 && vak.x + vak.width <= 390, veld + " " + JSON.stringify(vak));
    }
    // Without the ticket page (not built) the frame's 404 is the only fault allowed.
    const alle = [...fouten, ...smal.fouten, ...telefoon.fouten];
    assert.deepEqual(ticketpagina ? alle : alle.filter((f) => !f.includes("status of 404")), []);
});
