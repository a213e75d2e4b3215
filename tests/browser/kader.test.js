// The page frame in a real browser: sign-in, menu, error page, manual.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

test("an agent signs in through the form and gets the frame", async () => {
    const { page, fouten } = await h.pagina();
    assert.equal(await h.aanmelden(page, "anna@voorbeeld.test"), "/");
    fouten.splice(0);  // "/" is the queue's page, tested there
    await h.open(page, "/handleiding");
    await page.waitForSelector("#menu");
    assert.equal(await page.locator(".menu-item[aria-current=page]").getAttribute("href"), "/handleiding");
    assert.deepEqual(fouten, []);
});
