// The exercise text's Markdown (classroom/pages/markdown.js) in node, on a small document of
// its own that writes out what was built: each case's text and the page it must make. Text
// is escaped when written out, so markup that became an element shows as one; the
// document refuses HTML (innerHTML and the like) and any element but the subset's.
"use strict";
const assert = require("assert");
const path = require("path");
const markdown = require(path.join(__dirname, "../../classroom/pages/markdown.js"));

const allowed = new Set(["p", "br", "ol", "ul", "li", "code", "pre", "strong", "em"]);
const escape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
class Node {
  constructor(tag) { this.tag = tag; this.children = []; this.attributes = []; }
  appendChild(c) { this.children.push(c); return c; }
  setAttribute(name, value) {
    if (name !== "start") throw new Error("attribute " + name + " set");
    this.attributes.push(` ${name}="${escape(value)}"`);
  }
  html() {
    const inner = this.children.map((c) => c.html()).join("");
    if (!this.tag) return inner;
    return this.tag === "br" ? "<br>" : `<${this.tag}${this.attributes.join("")}>${inner}</${this.tag}>`;
  }
}
for (const name of ["innerHTML", "outerHTML"])
  Object.defineProperty(Node.prototype, name, { set() { throw new Error(name + " set"); } });
Node.prototype.insertAdjacentHTML = () => { throw new Error("insertAdjacentHTML"); };
const doc = {
  createDocumentFragment: () => new Node(null),
  createElement(tag) {
    if (!allowed.has(tag)) throw new Error("element " + tag + " made");
    return new Node(tag);
  },
  createTextNode: (text) => ({ html: () => escape(text) }),
};

const cases = [
  ["plain", "Draw a box.", "<p>Draw a box.</p>"],
  ["paragraphs", "First.\n\nSecond.", "<p>First.</p><p>Second.</p>"],
  ["line break", "One\nTwo", "<p>One<br>Two</p>"],
  ["windows line ends", "One\r\nTwo\r\n\r\nThree", "<p>One<br>Two</p><p>Three</p>"],
  ["numbered list", "Steps:\n\n1. Open\n2. Draw\n3. Close",
   "<p>Steps:</p><ol><li>Open</li><li>Draw</li><li>Close</li></ol>"],
  ["list right after a line", "Steps:\n1. Open\n2. Draw", "<p>Steps:</p><ol><li>Open</li><li>Draw</li></ol>"],
  ["numbered from 3", "3. c\n4. d", '<ol start="3"><li>c</li><li>d</li></ol>'],
  ["bullets", "- a\n* b\n+ c", "<ul><li>a</li><li>b</li><li>c</li></ul>"],
  ["item going on", "1. a long\n   item\n2. b", "<ol><li>a long item</li><li>b</li></ol>"],
  ["inline", "Use `gout << box(1, 2)`, **not** *that*.",
   "<p>Use <code>gout &lt;&lt; box(1, 2)</code>, <strong>not</strong> <em>that</em>.</p>"],
  ["italic in bold", "**very *much***", "<p><strong>very <em>much</em></strong></p>"],
  ["no mark in code", "`**x**`", "<p><code>**x**</code></p>"],
  ["a lone star", "2 * 3 = 6 and a*", "<p>2 * 3 = 6 and a*</p>"],
  ["code block", "See:\n```\nint main() {\n    <b>\n}\n```\nDone.",
   "<p>See:</p><pre><code>int main() {\n    &lt;b&gt;\n}</code></pre><p>Done.</p>"],
  ["unclosed code block", "```\nx", "<pre><code>x</code></pre>"],
  ["script", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
  ["img onerror", '<img src=x onerror="alert(1)">', '<p>&lt;img src=x onerror="alert(1)"&gt;</p>'],
  ["javascript link", "[click](javascript:alert(1))", "<p>[click](javascript:alert(1))</p>"],
  ["html in a list and in bold", "- <a href=x>y</a>\n\n**<i>z</i>**",
   "<ul><li>&lt;a href=x&gt;y&lt;/a&gt;</li></ul><p><strong>&lt;i&gt;z&lt;/i&gt;</strong></p>"],
  ["entity", "&lt;b&gt; &amp;", "<p>&amp;lt;b&amp;gt; &amp;amp;</p>"],
  ["empty", "", ""],
];

let failed = 0;
for (const [name, text, want] of cases) {
  try {
    assert.strictEqual(markdown.render(text, doc).html(), want);
  } catch (e) {
    ++failed;
    console.error("FAIL " + name + ": " + e.message);
  }
}
// A long text of marks that do not close is read in time linear in its size, not worse.
const hostile = "*a ".repeat(20000) + "`".repeat(20000) + "**".repeat(20000) + "\n" + "**a ".repeat(20000) +
  "\n" + "*".repeat(60000);
const started = Date.now();
markdown.render(hostile, doc);
if (Date.now() - started > 5000) { ++failed; console.error("FAIL unclosed marks took " + (Date.now() - started) + " ms"); }
if (failed) process.exit(1);
console.log("markdown: " + cases.length + " cases passed");
