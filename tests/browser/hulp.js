// Shared steps of the browser tests. run.sh starts the desk and sets the
// environment this module reads; a test file only needs:
//
//   const { test, after } = require("node:test");
//   const assert = require("node:assert/strict");
//   const h = require("./hulp");
//
//   test("...", async () => {
//       const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
//       await h.open(page, "/kennis");
//       ...
//       assert.deepEqual(fouten, []);
//   });
//   after(h.sluit);
"use strict";

const fs = require("node:fs");
const { test } = require("node:test");
const { chromium } = require("playwright-core");

const basis = process.env.ORVANTA_URL;
if (!basis) throw new Error("ORVANTA_URL ontbreekt: start de test met tests/browser/run.sh");

// The seeding result: {users: {email: id}, teams: {name: id}, categories: {name: id},
// tickets: [{number, id, subject}], database: the desk's database file}.
const zaai = process.env.ORVANTA_SEED ? JSON.parse(fs.readFileSync(process.env.ORVANTA_SEED, "utf8")) : {};
// The database file, for a test that reads or changes data behind the desk's back.
const database = zaai.database;

let browser = null;

// The one browser of this test file, started on first use.
async function browserVan() {
    if (!browser) {
        browser = await chromium.launch({
            executablePath: process.env.CHROMIUM,
            headless: true,
            // Root in CI cannot use Chromium's sandbox; /dev/shm may be small in containers.
            args: ["--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu"],
        });
    }
    return browser;
}

// A fresh context (its own cookies and local storage) with one page. Options:
// width/height of the window, locale ("nl-NL" by default), and any other
// playwright context option. `fouten` collects console errors, uncaught
// exceptions and failed requests of the page as texts.
async function pagina(opties = {}) {
    const { width = 1400, height = 900, locale = "nl-NL", ...rest } = opties;
    const context = await (await browserVan()).newContext({ viewport: { width, height }, locale, baseURL: basis, ...rest });
    const page = await context.newPage();
    // Generous: the suite runs beside every other test on a busy machine, where a
    // 300-row page can take several seconds; a real hang still fails well within
    // the test's own limit.
    page.setDefaultTimeout(30000);
    const fouten = consoleFouten(page);
    return { context, page, fouten };
}

// Collects what goes wrong in the page: console errors, uncaught exceptions and
// requests that fail outright (a 4xx/5xx answer is the test's to check).
function consoleFouten(page) {
    const fouten = [];
    page.on("console", (m) => {
        if (m.type() === "error") fouten.push("console: " + m.text());
    });
    page.on("pageerror", (e) => fouten.push("script: " + e.message));
    page.on("requestfailed", (r) => {
        const reden = r.failure() ? r.failure().errorText : "";
        // Navigating away cancels running fetches and the event stream: no fault.
        if (reden !== "net::ERR_ABORTED") fouten.push("request: " + r.url() + " " + reden);
    });
    return fouten;
}

// Opens a path of the desk and waits for the page to load; returns the response.
async function open(page, pad) {
    return page.goto(url(pad), { waitUntil: "load" });
}

// Signs in through the real /login form and waits for the page that follows.
// Returns the path landed on ("/", "/welkom", "/voornaam?...", or "/login" when refused).
// A successful sign-in is remembered for ingelogd().
async function aanmelden(page, email, wachtwoord = "wachtwoord123") {
    await open(page, "/login");
    await page.fill("#email", email);
    await page.fill("#wachtwoord", wachtwoord);
    await Promise.all([page.waitForNavigation({ waitUntil: "load" }),
        page.click("form[action='/login'] button[type=submit]")]);
    const u = new URL(page.url());
    const waar = u.pathname + u.search;
    if (!waar.startsWith("/login")) sessies.set(email, await page.context().storageState());
    return waar;
}

// A page of a user who is signed in already: the first sign-in per e-mail address
// goes through the real form, later calls reuse that session (the desk allows five
// sign-in posts per minute per address). Options as for pagina().
const sessies = new Map();
async function ingelogd(email, opties = {}, wachtwoord = "wachtwoord123") {
    if (!sessies.has(email)) {
        const p = await pagina();
        const waar = await aanmelden(p.page, email, wachtwoord);
        await p.context.close();
        if (waar.startsWith("/login")) throw new Error("aanmelden als " + email + " mislukt: " + waar);
    }
    return pagina({ ...opties, storageState: sessies.get(email) });
}

// A TCP port on 127.0.0.1 that nothing listens on now (for a listener the desk is to open).
async function vrijePoort() {
    const s = require("node:net").createServer();
    await new Promise((klaar) => s.listen(0, "127.0.0.1", klaar));
    const poort = s.address().port;
    await new Promise((klaar) => s.close(klaar));
    return poort;
}

function url(pad) {
    return new URL(pad, basis).href;
}

// A file too long for one ctest entry names its parts on a line "// delen: <part> <part>...";
// ctest runs each part as an entry of its own, against a desk of its own (ORVANTA_DEEL names
// it), and a run by hand runs them all. deel(naam) is node's test() for a test of that part.
const delenRegel = /^\/\/ delen: (.+)$/m.exec(require.main ? fs.readFileSync(require.main.filename, "utf8") : "");
const delen = delenRegel ? delenRegel[1].trim().split(/\s+/) : [];
const gekozenDeel = process.env.ORVANTA_DEEL || "";
if (gekozenDeel && !delen.includes(gekozenDeel)) throw new Error(`part ${gekozenDeel} is not on the file's "// delen:" line`);
let testsInDeel = 0;
function deel(naam) {
    if (!delen.includes(naam)) throw new Error(`part ${naam} is not on the file's "// delen:" line`);
    if (gekozenDeel && gekozenDeel !== naam) return () => {};
    testsInDeel++;
    return test;
}
// A part without a test would pass without testing anything.
process.on("exit", () => {
    if (gekozenDeel && testsInDeel === 0) {
        console.error(`part ${gekozenDeel} has no test`);
        process.exitCode = 1;
    }
});

// Closes the browser; give it to after() once per file.
async function sluit() {
    if (browser) await browser.close();
    browser = null;
}

module.exports = {
    basis,
    zaai,
    database,
    deel,
    pagina,
    ingelogd,
    consoleFouten,
    open,
    aanmelden,
    url,
    sluit,
    browserVan,
    vrijePoort,
};
