// Writes a presentation with pptxgenjs (tests/web's test dependency), for make-writers: its
// theme's major font Geo_Times and minor font AcadNusx, a title and a body placeholder of a
// master with no font of their own, an English text box in Arial, notes, and a chart in AcadNusx.
// Usage: node make-pptxgenjs.mjs OUT.pptx TEXTS.json (title, body, english, notes, chart,
// series, labels)
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../web/package.json"));
const pptxgen = require("pptxgenjs");
const [out, textsFile] = process.argv.slice(2);
const texts = JSON.parse(readFileSync(textsFile, "utf8"));

const pres = new pptxgen();
pres.theme = { headFontFace: "Geo_Times", bodyFontFace: "AcadNusx" };
pres.defineSlideMaster({
  title: "OLD",
  objects: [
    { placeholder: { options: { name: "title", type: "title", x: 0.5, y: 0.3, w: 9, h: 1 } } },
    { placeholder: { options: { name: "body", type: "body", x: 0.5, y: 1.5, w: 9, h: 3 } } },
  ],
});
const slide = pres.addSlide({ masterName: "OLD" });
slide.addText(texts.title, { placeholder: "title" });
slide.addText(texts.body, { placeholder: "body" });
slide.addText(texts.english, { x: 0.5, y: 4.8, w: 9, h: 0.5, fontFace: "Arial" });
slide.addNotes(texts.notes);
// A chart in AcadNusx: its title, its series' name and its categories.
const chartSlide = pres.addSlide();
const series = [{ name: texts.series, labels: texts.labels, values: [48, 1100] }];
chartSlide.addChart(pres.charts.BAR, series, {
  x: 0.5, y: 0.5, w: 9, h: 4.5, showTitle: true, title: texts.chart, titleFontFace: "AcadNusx",
  showLegend: true, legendFontFace: "AcadNusx", catAxisLabelFontFace: "AcadNusx",
});
await pres.writeFile({ fileName: out });
