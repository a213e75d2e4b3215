// Signing in with a Microsoft work account by device code, in a real browser,
// with the fake of Microsoft's services beside the desk: run.sh here starts the
// fake (its address in ORVANTA_FAKE_MICROSOFT), then tests/browser/run.sh runs
// this file against the desk seeded from mslogin.fixture.json.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("../browser/hulp");
const { fake, sql, stuur } = require("./fakehulp");

after(h.sluit);

test("an agent signs in by device code after one early press of the button", async () => {
    await stuur("app", { client_id: "0d6f1a2b-desk-app" });
    await stuur("account", {
        tid: "72f988bf-86f1-41af-91ab-2d7cd011db47", oid: "o-anna", email: "anna@voorbeeld.test",
        upn: "anna@voorbeeld.test", mail: "anna@voorbeeld.test", amr: ["pwd", "mfa"],
    });
    // The fake's address is known only now; the desk reads settings written behind its back within 5 s.
    sql(`INSERT INTO settings (key, value) VALUES ('graph_login', '${fake}'), ('graph_basis', '${fake}/v1.0')
         ON CONFLICT(key) DO UPDATE SET value = excluded.value`);
    await new Promise((klaar) => setTimeout(klaar, 5500));

    const { page, fouten } = await h.pagina();
    await h.open(page, "/login");
    await page.getByRole("button", { name: "Inloggen met Microsoft" }).click();
    await page.waitForURL((u) => new URL(u).pathname === "/login/microsoft");
    assert.equal(await page.getByRole("link", { name: "https://microsoft.com/devicelogin" }).count(), 1);
    const code = (await page.locator("#ms-code").textContent()).trim();
    assert.match(code, /^[A-Z0-9]{9}$/);

    await page.getByRole("button", { name: "Nu controleren" }).click();
    await page.getByText("Nog niet klaar: rond de aanmelding bij Microsoft af en probeer het opnieuw.").waitFor();

    await stuur("devicecode", { user_code: code, actie: "goedkeuren" });
    await page.getByRole("button", { name: "Nu controleren" }).click();
    await page.waitForURL((u) => new URL(u).pathname === "/");
    const cookies = await page.context().cookies();
    assert.ok(cookies.some((c) => c.name === "or_sessie"));
    assert.ok(!cookies.some((c) => c.name === "or_mslogin"));
    assert.deepEqual(fouten, []);
});
