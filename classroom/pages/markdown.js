// An exercise's text as a teacher writes it: a small part of Markdown, shown by building DOM
// nodes, so that nothing of the text is ever read as HTML. Paragraphs (blank lines between),
// line breaks, numbered and bulleted lists, `code`, **bold**, *italic* and ``` code blocks ```;
// anything else (a link, a tag) stays the text it is. Shared by the student's page and the
// teacher's preview; the tests run it in node.
var markdown = (() => {
  // Inline marks of one line: a list of { type: "text" | "code" | "strong" | "em", text | children }.
  const mark = /`([^`]+)`|\*\*(?=\S)(.+?)\*\*(?!\*)|\*(?=[^*\s])([^*]*?[^*\s])\*/;
  // Marks within marks go this deep at most (**bold *italic***); deeper ones stay text.
  const most_nesting = 4;
  // One search a depth: each keeps its own place in its text.
  const marks_at = Array.from({ length: most_nesting + 1 }, () => new RegExp(mark.source, "g"));
  function inline(text, depth = 0) {
    const out = [], re = marks_at[depth];
    let at = 0;
    while (at < text.length) {
      re.lastIndex = at;
      const m = depth < most_nesting ? re.exec(text) : null;
      if (!m) { out.push({ type: "text", text: text.slice(at) }); break; }
      if (m.index > at) out.push({ type: "text", text: text.slice(at, m.index) });
      if (m[1] !== undefined) out.push({ type: "code", text: m[1] });
      else if (m[2] !== undefined) out.push({ type: "strong", children: inline(m[2], depth + 1) });
      else out.push({ type: "em", children: inline(m[3], depth + 1) });
      at = m.index + m[0].length;
    }
    return out;
  }

  const numbered = /^\s{0,3}(\d{1,9})[.)]\s+(.*)$/, bulleted = /^\s{0,3}[-*+]\s+(.*)$/, fence = /^\s{0,3}```/;

  // The text as blocks: { type: "p", lines: [inline] } (its lines meet at line breaks),
  // { type: "ol", start, items: [inline] }, { type: "ul", items: [inline] }, { type: "pre", text }.
  function parse(text) {
    const lines = String(text).replace(/\r\n?/g, "\n").split("\n"), blocks = [];
    let open = null;  // the paragraph or list the next line may continue
    for (let i = 0; i < lines.length; ++i) {
      const line = lines[i];
      let m;
      if (fence.test(line)) {
        const code = [];
        for (++i; i < lines.length && !fence.test(lines[i]); ++i) code.push(lines[i]);
        blocks.push({ type: "pre", text: code.join("\n") });
        open = null;
      } else if (!line.trim()) {
        open = null;
      } else if ((m = numbered.exec(line))) {
        if (!open || open.type !== "ol") blocks.push(open = { type: "ol", start: Number(m[1]), items: [] });
        open.items.push(inline(m[2]));
      } else if ((m = bulleted.exec(line))) {
        if (!open || open.type !== "ul") blocks.push(open = { type: "ul", items: [] });
        open.items.push(inline(m[1]));
      } else if (open && open.type !== "p" && /^\s/.test(line)) {
        // An indented line goes on with the list's last item.
        open.items[open.items.length - 1].push({ type: "text", text: " " }, ...inline(line.trim()));
      } else {
        if (!open || open.type !== "p") blocks.push(open = { type: "p", lines: [] });
        open.lines.push(inline(line.trim()));
      }
    }
    return blocks;
  }

  // The blocks as DOM nodes of `doc`, made with createElement and createTextNode only.
  function render(text, doc) {
    const fragment = doc.createDocumentFragment();
    const add = (parent, marks) => {
      for (const x of marks) {
        if (x.type === "text") { parent.appendChild(doc.createTextNode(x.text)); continue; }
        const el = doc.createElement(x.type);
        if (x.type === "code") el.appendChild(doc.createTextNode(x.text));
        else add(el, x.children);
        parent.appendChild(el);
      }
    };
    for (const b of parse(text)) {
      const el = doc.createElement(b.type);
      if (b.type === "p") {
        b.lines.forEach((line, i) => {
          if (i) el.appendChild(doc.createElement("br"));
          add(el, line);
        });
      } else if (b.type === "pre") {
        const code = doc.createElement("code");
        code.appendChild(doc.createTextNode(b.text));
        el.appendChild(code);
      } else {
        if (b.type === "ol" && b.start !== 1) el.setAttribute("start", String(b.start));
        for (const item of b.items) {
          const li = doc.createElement("li");
          add(li, item);
          el.appendChild(li);
        }
      }
      fragment.appendChild(el);
    }
    return fragment;
  }

  return { parse, render };
})();
if (typeof module !== "undefined") module.exports = markdown;
