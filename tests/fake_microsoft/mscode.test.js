// The device-code panel of the Microsoft 365 wizard in a real browser, with the fake of
// Microsoft's identity platform beside the desk: the button copies the code and opens
// Microsoft's page without opener, the page asks the desk every 5 s while Microsoft still
// waits ("mswacht"), and moves on by itself once the account signed in.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("../browser/hulp");
const { fake, sql, stuur } = require("./fakehulp");

after(h.sluit);

const desk = "servicedesk@contoso.nl";

// A refusal reaches the page: the poll follows no redirect out of sight, so the one-time
// notice is still there when the browser itself goes to the next step.
test("a refused sign-in is shown while the page polls by itself", async () => {
    sql(`INSERT INTO settings (key, value) VALUES ('graph_login', '${fake}'), ('graph_basis', '${fake}/v1.0')
         ON CONFLICT(key) DO UPDATE SET value = excluded.value;`);
    // The desk reads settings written behind its back within 5 s.
    await new Promise((klaar) => setTimeout(klaar, 5500));
    const { page, fouten } = await h.ingelogd("ben@voorbeeld.test");
    await h.open(page, "/koppelingen");
    await Promise.all([page.waitForNavigation(), page.click("#ms form.ms-kies button[type=submit]")]);
    await page.fill("#ms input[name=account]", desk);
    await Promise.all([page.waitForNavigation(), page.click("#ms form[action='/koppelingen/ms/account'] button[type=submit]")]);
    await h.open(page, "/koppelingen?stap=aanmelden");
    await Promise.all([page.waitForNavigation(), page.click("#ms form.ms-start button[type=submit]")]);
    const code = sql("SELECT json_extract(waarde, '$.user_code') FROM toestand WHERE onderwerp = 'ms_aanmelding'");
    assert.notEqual(code, "");

    await stuur("devicecode", { user_code: code, actie: "weigeren" });
    const melding = page.locator("#ms .ms-fout[role=alert]");
    await melding.waitFor({ timeout: 15000 });
    assert.notEqual((await melding.textContent()).trim(), "");
    // Shown once, by the page the administrator sees.
    assert.equal(sql("SELECT count(*) FROM toestand WHERE onderwerp = 'ms_melding'"), "0");
    assert.deepEqual(fouten, []);
    await page.close();
});

test("the code panel copies, polls every 5 s and moves on at success", async () => {
    await stuur("account", { tid: "contoso.nl", oid: "o-1", upn: desk, mail: desk });
    sql(`INSERT INTO settings (key, value) VALUES ('graph_login', '${fake}'), ('graph_basis', '${fake}/v1.0')
         ON CONFLICT(key) DO UPDATE SET value = excluded.value;`);
    // The desk reads settings written behind its back within 5 s.
    await new Promise((klaar) => setTimeout(klaar, 5500));

    const { page, fouten } = await h.ingelogd("ben@voorbeeld.test");
    const context = page.context();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.basis });
    await context.route("https://microsoft.com/**", (r) => r.fulfill({ contentType: "text/html", body: "aanmelden" }));

    // Mail only, with Microsoft's public client: the account, then the sign-in step.
    await h.open(page, "/koppelingen");
    await Promise.all([page.waitForNavigation(), page.click("#ms form.ms-kies button[type=submit]")]);
    assert.equal(new URL(page.url()).searchParams.get("stap"), "account");
    await page.fill("#ms input[name=account]", desk);
    await Promise.all([page.waitForNavigation(), page.click("#ms form[action='/koppelingen/ms/account'] button[type=submit]")]);
    await h.open(page, "/koppelingen?stap=aanmelden");

    const polls = [];
    page.on("request", (v) => {
        if (v.url().endsWith("/koppelingen/ms/poll")) polls.push(Date.now());
    });
    const geladen = Date.now();
    await Promise.all([page.waitForNavigation(), page.click("#ms form.ms-start button[type=submit]")]);
    const code = sql("SELECT json_extract(waarde, '$.user_code') FROM toestand WHERE onderwerp = 'ms_aanmelding'");
    assert.notEqual(code, "");
    assert.equal((await page.textContent("#ms-usercode")).trim(), code);

    const [tab] = await Promise.all([context.waitForEvent("page"), page.click("#ms-open")]);
    await tab.waitForLoadState();
    assert.equal(tab.url(), "https://microsoft.com/devicelogin");
    assert.equal(await tab.evaluate(() => window.opener), null);
    await tab.close();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);
    assert.notEqual((await page.textContent("#ms-gekopieerd")).trim(), "");

    // Two polls while Microsoft waits, 5 s apart, the page staying on the panel.
    while (polls.length < 2) await page.waitForTimeout(200);
    assert.ok(polls[0] - geladen >= 4500, `first poll after ${polls[0] - geladen} ms`);
    assert.ok(polls[1] - polls[0] >= 4500 && polls[1] - polls[0] < 9000, `${polls[1] - polls[0]} ms apart`);
    assert.equal(sql("SELECT value FROM settings WHERE key = 'ms_refresh'"), "");
    assert.equal(await page.locator("#ms-code").count(), 1);

    // The account signs in: the next poll links it and the page moves on by itself.
    await stuur("devicecode", { user_code: code, actie: "goedkeuren" });
    await page.waitForURL((u) => !u.searchParams.has("stap") || u.searchParams.get("stap") !== "aanmelden",
        { timeout: 15000 });
    await page.waitForLoadState();
    assert.equal(await page.locator("#ms-code").count(), 0);
    assert.notEqual(sql("SELECT value FROM settings WHERE key = 'ms_refresh'"), "");
    assert.equal(sql("SELECT value FROM settings WHERE key = 'ms_mail_aan'"), "1");
    assert.deepEqual(fouten, []);
});

