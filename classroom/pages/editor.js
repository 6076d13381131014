// The editor of the classroom's pages: CodeMirror with C++ highlighting, and
// the marks of compiler messages. Bundled by esbuild into one script (window.editor).
//
// Brackets are not closed by themselves: a class types `{`, Enter and `}` as it is
// taught, and a closing brace added for them ended as a second one that failed the Run.
import { EditorView, keymap, lineNumbers, highlightActiveLineGutter, highlightSpecialChars, drawSelection,
  dropCursor, rectangularSelection, crosshairCursor, highlightActiveLine } from "@codemirror/view";
import { EditorState, Compartment, Prec, StateEffect, StateField } from "@codemirror/state";
import { Decoration } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { HighlightStyle, syntaxHighlighting, indentOnInput, indentUnit, bracketMatching, foldGutter,
  foldKeymap } from "@codemirror/language";
import { searchKeymap, highlightSelectionMatches } from "@codemirror/search";
import { tags as t } from "@lezer/highlight";
import { cpp } from "@codemirror/lang-cpp";

const setMarks = StateEffect.define();
const marks = StateField.define({
  create: () => Decoration.none,
  update(value, tr) {
    value = value.map(tr.changes);
    for (const e of tr.effects) if (e.is(setMarks)) value = e.value;
    return value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// Colours of at least 4.5:1 on their background and on the active line's (CodeMirror's own
// light style has one of 3.84:1, for escapes in strings).
const highlight = (c) => HighlightStyle.define([
  { tag: t.meta, color: c.meta },
  { tag: t.keyword, color: c.keyword },
  { tag: [t.atom, t.bool, t.labelName], color: c.atom },
  { tag: t.literal, color: c.literal },
  { tag: t.string, color: c.string },
  { tag: [t.regexp, t.escape, t.special(t.string)], color: c.escape },
  { tag: t.definition(t.variableName), color: c.definition },
  { tag: t.local(t.variableName), color: c.local },
  { tag: [t.typeName, t.namespace], color: c.type },
  { tag: t.className, color: c.className },
  { tag: [t.special(t.variableName), t.macroName], color: c.macro },
  { tag: t.definition(t.propertyName), color: c.property },
  { tag: t.comment, color: c.comment },
  { tag: t.invalid, color: c.invalid },
]);
const light = [
  EditorView.theme({
    "&": { color: "#222", backgroundColor: "#fff" },
    ".cm-gutters": { color: "#5f5f5f", backgroundColor: "#f5f5f5" },
  }),
  syntaxHighlighting(highlight({ meta: "#404740", keyword: "#708", atom: "#219", literal: "#164", string: "#a11",
    escape: "#a33000", definition: "#00f", local: "#30a", type: "#006b45", className: "#167", macro: "#256",
    property: "#00c", comment: "#940", invalid: "#c00" })),
];
const dark = [
  EditorView.theme({
    "&": { color: "#d4d4d4", backgroundColor: "#1e1e1e" },
    ".cm-content": { caretColor: "#fff" },
    ".cm-cursor, .cm-dropCursor": { borderLeftColor: "#fff" },
    ".cm-gutters": { color: "#a0a0a0", backgroundColor: "#252525", borderColor: "#444" },
    ".cm-activeLine": { backgroundColor: "#2a2f36" },
    ".cm-activeLineGutter": { backgroundColor: "#2a2f36" },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground":
      { backgroundColor: "#264f78" },
    ".cm-error-line": { backgroundColor: "#4a1f1f" },
    ".cm-warning-line": { backgroundColor: "#45391a" },
  }, { dark: true }),
  syntaxHighlighting(highlight({ meta: "#b0b8a0", keyword: "#c9a0ff", atom: "#9cc2ff", literal: "#8fd9a8",
    string: "#f2a08a", escape: "#ffb86b", definition: "#80b0ff", local: "#c0a8ff", type: "#6fd6c0",
    className: "#7fd0e0", macro: "#9ad0ff", property: "#a6c8ff", comment: "#b0b8a0", invalid: "#ff8f8f" })),
];

// The reader's choices, kept by this browser for every page: a theme (auto follows the
// system's dark setting) and a font size in pixels.
const settings_key = "genv-classroom-editor";
const font_sizes = [12, 14, 16, 18, 20, 24];
function settings() {
  let s = {};
  try { s = JSON.parse(localStorage.getItem(settings_key) || "{}") || {}; } catch (e) { s = {}; }
  return { theme: ["light", "dark", "auto"].includes(s.theme) ? s.theme : "auto",
           size: font_sizes.includes(s.size) ? s.size : 14 };
}
const dark_query = window.matchMedia("(prefers-color-scheme: dark)");
const is_dark = (s) => s.theme === "dark" || (s.theme === "auto" && dark_query.matches);
const views = new Set();  // every editor of the page, to follow a change of choice

function apply() {
  const s = settings();
  // The page's own colours follow the editor's (style.css).
  document.documentElement.dataset.theme = is_dark(s) ? "dark" : "light";
  document.documentElement.style.setProperty("--editor-font-size", s.size + "px");
  for (const v of views) v.dispatch({ effects: v.genv_theme.reconfigure(is_dark(s) ? dark : light) });
}
dark_query.addEventListener("change", apply);
apply();  // the page's colours, before any editor is made

// make(parent, text, onChange, options) gives { get(), set(text), mark(diagnostics), read_only(yes),
// show(name, text), forget(name), load(name, text), name() }: one view, a document of its own (with its own undo) for
// each file shown in it.
// options: name (the editor's accessible name), run and save (Ctrl/Cmd+Enter, Ctrl/Cmd+S).
window.editor = {
  make(parent, text, onChange, options = {}) {
    const theme = new Compartment(), readOnly = new Compartment();
    const keys = [];
    if (options.run) keys.push({ key: "Mod-Enter", run: () => { options.run(); return true; }, preventDefault: true });
    // Saves now, and the browser's own dialog to save the page does not open.
    if (options.save) keys.push({ key: "Mod-s", run: () => { options.save(); return true; }, preventDefault: true });
    let shown = options.name || "main.cpp", locked = false;
    const states = new Map();  // the documents not shown, by file name
    const extensions = (name) => [
      lineNumbers(), highlightActiveLineGutter(), highlightSpecialChars(), history(), foldGutter(),
      drawSelection(), dropCursor(), EditorState.allowMultipleSelections.of(true), indentOnInput(),
      bracketMatching(), rectangularSelection(), crosshairCursor(), highlightActiveLine(),
      highlightSelectionMatches(), indentUnit.of("    "), EditorState.tabSize.of(4),
      Prec.highest(keymap.of(keys)),
      // Tab indents, Shift+Tab outdents; Escape then Tab leaves the editor.
      keymap.of([...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, indentWithTab]),
      cpp(), marks, theme.of(is_dark(settings()) ? dark : light),
      readOnly.of(locked ? [EditorState.readOnly.of(true), EditorView.editable.of(false)] : []),
      // tabindex: the text is the editor's one place in the Tab order, and assistive tools
      // then know that its scrolling box holds something that takes the focus.
      EditorView.contentAttributes.of({ "aria-label": name, tabindex: "0" }),
      EditorView.updateListener.of((u) => { if (u.docChanged && onChange) onChange(); }),
    ];
    const view = new EditorView({ state: EditorState.create({ doc: text, extensions: extensions(shown) }), parent });
    view.genv_theme = theme;
    views.add(view);
    apply();
    return {
      view,
      get: () => view.state.doc.toString(),
      set(t) { view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t }, effects: setMarks.of(Decoration.none) }); },
      read_only(yes) {
        locked = yes;
        view.dispatch({ effects: readOnly.reconfigure(yes ? [EditorState.readOnly.of(true), EditorView.editable.of(false)] : []) });
      },
      name: () => shown,
      // Shows the file `name`: its own document as it was left, or a new one of `text`. Showing
      // another file is no change to either.
      show(name, t) {
        if (name === shown) return;
        states.set(shown, view.state);
        const kept = states.get(name);
        states.delete(name);
        shown = name;
        view.setState(kept || EditorState.create({ doc: t, extensions: extensions(name) }));
        // A document kept from before follows the choices made since.
        view.dispatch({ effects: [theme.reconfigure(is_dark(settings()) ? dark : light),
          readOnly.reconfigure(locked ? [EditorState.readOnly.of(true), EditorView.editable.of(false)] : [])] });
      },
      // A file's document is made anew when next shown (removed, renamed).
      forget(name) { states.delete(name); },
      // Another project: the file `name` of `text` shown, no document kept from before.
      load(name, t) {
        states.clear();
        shown = name;
        view.setState(EditorState.create({ doc: t, extensions: extensions(name) }));
      },
      // Each message marks its line, and the character at its column.
      mark(diagnostics) {
        const doc = view.state.doc, ranges = [];
        for (const d of diagnostics) {
          if (d.line < 1 || d.line > doc.lines) continue;
          const line = doc.line(d.line);
          const cls = d.severity === "warning" ? "cm-warning" : d.severity === "note" ? "cm-note" : "cm-error";
          ranges.push(Decoration.line({ class: cls + "-line", attributes: { title: d.text } }).range(line.from));
          const at = Math.min(line.from + Math.max(d.column - 1, 0), line.to);
          if (at < line.to) ranges.push(Decoration.mark({ class: cls }).range(at, at + 1));
        }
        view.dispatch({ effects: setMarks.of(Decoration.set(ranges, true)) });
      },
    };
  },
  // The reader's choices: { theme, size }, and changing them (kept in this browser).
  settings,
  font_sizes,
  choose(change) {
    localStorage.setItem(settings_key, JSON.stringify({ ...settings(), ...change }));
    apply();
  },
  apply,
};
