// Remakes the README's screenshots of the page: served from build-web/site, in Debian's
// Chromium, with Normal text as people paste it (typographic punctuation) detected, on a
// desktop in English and on a phone in Georgian. Writes docs/page-desktop.png and
// docs/page-phone.png (./dev shots).
import { join } from "node:path";

import { launchChromium, openPage, paste, serveSite } from "../tests/web/browser.mjs";
import { root } from "../tests/web/support.mjs";

const pasted = "gazeTi „axali saqarTvelo“ — 1998 weli.\ngamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi.";
const server = await serveSite();
const browser = await launchChromium();
for (const [name, width, height, scale, language] of [
  ["desktop", 1280, 800, 1, "en"],
  ["phone", 360, 740, 2, "ka"],
]) {
  const { page, close } = await openPage(browser, { url: server.address, width, height, scale, language });
  await paste(page, pasted);
  await page.screenshot({ path: join(root, "docs", `page-${name}.png`) });
  await close();
}
await browser.close();
server.close();
console.log("wrote docs/page-desktop.png and docs/page-phone.png");
