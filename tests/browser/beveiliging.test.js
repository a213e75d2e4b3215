// The security headers in a real browser: Chromium accepts the whole content
// security policy, so no desk page prints a console error about it.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

test("no console error on the sign-in page or a desk page", async () => {
    const { page } = await h.pagina();
    // Every console error, unfiltered: a policy Chromium rejects shows up here.
    const meldingen = [];
    page.on("console", (m) => {
        if (m.type() === "error") meldingen.push(m.text());
    });
    const login = await h.open(page, "/login");
    assert.match(login.headers()["content-security-policy"], /connect-src 'self' http:\/\/localhost:\* https:\/\/localhost:\* /);
    assert.equal(await h.aanmelden(page, "anna@voorbeeld.test"), "/");
    for (const pad of ["/", "/profiel"]) {
        const antwoord = await h.open(page, pad);
        assert.equal(antwoord.status(), 200, pad);
    }
    assert.deepEqual(meldingen, []);
});

// Every address the profile accepts for the own-computer model is one the page's policy
// lets the browser reach; other loopback addresses are blocked (a policy can name no
// range, and Chromium refuses an IPv6 literal in it), which is why the profile refuses them.
test("the policy lets the page reach exactly the own-computer model's addresses", async () => {
    const { page } = await h.pagina();
    await h.open(page, "/login");
    const geblokkeerd = await page.evaluate(async (adressen) => {
        const uit = [];
        document.addEventListener("securitypolicyviolation", (e) => uit.push(e.blockedURI));
        for (const a of adressen) await fetch(a).catch(() => {});
        await new Promise((klaar) => setTimeout(klaar, 100));
        return uit;
    }, ["http://localhost:9/", "https://localhost:9/", "http://127.0.0.1:9/", "https://127.0.0.1:9/",
        "http://[::1]:9/", "https://[::1]:9/", "http://127.0.0.5:9/"]);
    assert.deepEqual(geblokkeerd.map((u) => new URL(u).host), ["[::1]:9", "[::1]:9", "127.0.0.5:9"]);
});
