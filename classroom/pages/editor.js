// The editor of the classroom's pages: CodeMirror with C++ highlighting, and
// the marks of compiler messages. Bundled by esbuild into one script (window.editor).
import { EditorView, basicSetup } from "codemirror";
import { cpp } from "@codemirror/lang-cpp";
import { StateEffect, StateField } from "@codemirror/state";
import { Decoration } from "@codemirror/view";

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

// make(parent, text, onChange) gives { get(), set(text), mark(diagnostics) }.
window.editor = {
  make(parent, text, onChange) {
    const view = new EditorView({
      doc: text,
      parent,
      extensions: [basicSetup, cpp(), marks,
        EditorView.updateListener.of((u) => { if (u.docChanged && onChange) onChange(); })],
    });
    return {
      view,
      get: () => view.state.doc.toString(),
      set(t) { view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t }, effects: setMarks.of(Decoration.none) }); },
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
};
