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
    assert.match(login.headers()["content-security-policy"], /connect-src 'self' http:\/\/localhost:\* http:\/\/127\.0\.0\.1:\*;/);
    assert.equal(await h.aanmelden(page, "anna@voorbeeld.test"), "/");
    for (const pad of ["/", "/profiel"]) {
        const antwoord = await h.open(page, pad);
        assert.equal(antwoord.status(), 200, pad);
    }
    assert.deepEqual(meldingen, []);
});
