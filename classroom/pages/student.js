// The student's page: the exercise, the editor, saving while typing (and a copy
// in the browser), Run, versions and Hand in.
(async () => {
  const $ = (id) => document.getElementById(id);
  const me = await classroom.start("student");
  const exercises = await classroom.api("GET", "/api/exercises");
  let exercise = null, ed = null, timer = null, saving = Promise.resolve(), version = null, dirty = false;
  let viewing = null, latest_text = "";  // the old version shown read only, and the text it stands in front of

  const status = (text, bad) => { $("status").textContent = text; $("status").className = bad ? "status bad" : "status"; };
  const local = () => "genv-classroom-" + me.key + "-" + exercise.key;

  for (const e of exercises) $("exercise").add(new Option(e.title, e.key));
  if (!exercises.length) { $("text").textContent = "No exercises yet."; return; }

  // Saved a second after the typing stops; the browser keeps the text at once,
  // so a lost connection or a closed tab loses nothing.
  function changed() {
    if (viewing) return;  // an old version shown, read only
    dirty = true;
    localStorage.setItem(local(), JSON.stringify({ source: ed.get(), at: Date.now() }));
    clearTimeout(timer);
    timer = setTimeout(save, 1000);
    status("Not saved yet");
  }
  function save() {
    clearTimeout(timer);
    if (!dirty) return saving;
    dirty = false;
    const source = ed.get();
    saving = saving.then(async () => {
      try {
        const v = await classroom.api("POST", "/api/work/" + exercise.key + "/save", { source });
        version = v.version;
        const copy = JSON.parse(localStorage.getItem(local()) || "null");
        if (copy && copy.source === source) localStorage.removeItem(local());
        status("Saved " + classroom.when(v.saved));
        listVersions();
      } catch (e) {
        dirty = true;
        status("Not saved (" + e.message + "): your text stays here and in this browser", true);
        timer = setTimeout(save, 5000);
      }
    });
    return saving;
  }
  window.addEventListener("beforeunload", (e) => { if (dirty) { save(); e.preventDefault(); } });

  async function listVersions() {
    const list = await classroom.api("GET", "/api/work/" + exercise.key + "/versions");
    $("versions").replaceChildren(new Option("the latest", ""),
      ...list.map((v) => new Option("version " + v.number + ", " + classroom.when(v.saved), v.key)));
    $("versions").value = viewing ? viewing.key : "";
  }

  async function open(key) {
    await save();
    if (viewing) back_to_latest();
    exercise = exercises.find((e) => e.key == key);
    show_text(exercise);
    const work = await classroom.api("GET", "/api/work/" + exercise.key);
    version = work.version;
    let source = work.source;
    // Text the server never acknowledged, kept by this browser, comes back and is saved.
    const copy = JSON.parse(localStorage.getItem(local()) || "null");
    const restored = copy && copy.source !== source && copy.at > (work.saved || 0);
    if (restored) source = copy.source;
    if (ed) ed.set(source); else ed = make_editor(source);
    if (restored) { changed(); status("Restored the text this browser kept; saving it"); }
    else status(work.saved ? "Saved " + classroom.when(work.saved) : "");
    showHandIn(work.handed_in);
    listVersions();
  }
  // What was handed in and when, and a button that opens it.
  function showHandIn(h) {
    $("handed").textContent = h ? "Handed in: version " + h.number + " at " + classroom.when(h.at) : "";
    $("open-handed").hidden = !h;
    if (!h) return;
    $("open-handed").textContent = "Open version " + h.number;
    $("open-handed").setAttribute("aria-label", "Open version " + h.number + ", the one handed in");
    $("open-handed").onclick = () => view_version(h.version);
  }

  // The exercise's title and its text, a teacher's Markdown made into the page's own nodes.
  function show_text(e) {
    const title = document.createElement("h2");
    title.textContent = e.title;
    $("text").replaceChildren(title, markdown.render(e.text, document));
  }

  // The editor, named by its file; Ctrl+Enter runs, Ctrl+S saves at once.
  function make_editor(source) {
    return window.editor.make($("editor"), source, changed, {
      name: "main.cpp",
      run: () => { if (!$("run").disabled) $("run").click(); },
      save: () => { if (viewing) return; save(); if (!dirty) status("Saved"); },
    });
  }

  // The editor's text size and colours, kept by this browser.
  function settings_controls() {
    const step = (by) => {
      const sizes = window.editor.font_sizes, at = sizes.indexOf(window.editor.settings().size);
      window.editor.choose({ size: sizes[Math.max(0, Math.min(sizes.length - 1, at + by))] });
    };
    $("smaller").onclick = () => step(-1);
    $("larger").onclick = () => step(1);
    $("theme").value = window.editor.settings().theme;
    $("theme").onchange = () => window.editor.choose({ theme: $("theme").value });
  }
  settings_controls();

  // An old version, shown read only in front of the latest text until Restore or Back.
  async function view_version(key) {
    await save();
    const v = await classroom.api("GET", "/api/versions/" + key);
    if (!viewing) latest_text = ed.get();
    viewing = v;
    ed.set(v.source);
    ed.read_only(true);
    $("old-words").textContent = "Version " + v.number + " of " + classroom.when(v.saved) + ", read only — ";
    $("old").hidden = false;
    $("versions").value = v.key;
  }
  function back_to_latest() {
    ed.set(latest_text);  // while still viewing: the change is no new text to save
    viewing = null;
    ed.read_only(false);
    $("old").hidden = true;
    $("versions").value = "";
  }
  $("back").onclick = back_to_latest;
  $("restore").onclick = () => {
    const v = viewing;
    if (!v || !confirm("Restore version " + v.number + "? It is saved as your latest version; the text you had " +
                       "stays among the versions.")) return;
    viewing = null;
    ed.read_only(false);
    $("old").hidden = true;
    changed();
    save();
  };
  classroom.before_sign_out = () => save();

  $("exercise").onchange = () => open($("exercise").value);
  $("versions").onchange = () => {
    if ($("versions").value) view_version($("versions").value);
    else if (viewing) back_to_latest();
  };
  $("run").onclick = async () => {
    save();
    $("run").disabled = true;
    try {
      const r = await classroom.run(ed.get(), exercise.key, status);
      status(r.compiled ? "Running" : "Did not compile", !r.compiled);
      classroom.showMessages($("messages"), r);
      ed.mark(r.diagnostics);
      showProgram(r);
    } catch (e) {
      status(e.message, true);
    } finally {
      $("run").disabled = false;
    }
  };

  // The program's frame. Each run gets a frame of its own, a new window, so that what the
  // frame before it tells is not taken for this one's; keys go to it at once. The frame
  // tells how the program ended; it is the student's program, which may post anything:
  // only the frame's own message of its shape is heard, and only as short text.
  const endedTextMax = 200;
  let shownRun = null;
  function showProgram(r) {
    const old = $("program"), frame = old.cloneNode(false);
    frame.removeAttribute("src");  // not the page before, loaded again for a moment
    old.replaceWith(frame);
    classroom.show(frame, r);
    shownRun = r.compiled ? r : null;
    $("again").hidden = true;
    if (r.compiled) frame.focus();
    markKeys();
  }
  // Chromium matches no :focus on a frame of another origin that holds the keys: the page
  // marks the frame itself, so that the focus is seen there too.
  function markKeys() {
    const frame = $("program");
    frame.classList.toggle("has-keys", document.activeElement === frame);
  }
  for (const [target, kind] of [[window, "blur"], [window, "focus"], [document, "focusin"], [document, "focusout"]])
    target.addEventListener(kind, () => setTimeout(markKeys));
  function programEnded(e) {
    const frame = $("program"), d = e.data;
    if (e.source !== frame.contentWindow || !d || typeof d !== "object" || d.genv !== "ended") return;
    let text;
    if (d.how === "exit" && Number.isInteger(d.status)) text = "ended: exit status " + d.status;
    else if (d.how === "closed") text = "closed";
    else if (d.how === "crash" && typeof d.text === "string") text = "crashed: " + d.text.slice(0, endedTextMax);
    else return;
    status(text, d.how === "crash");
    $("again").hidden = !shownRun;
    // A keyboard user in the program is at Run again, as the page's own controls.
    if (document.activeElement === frame && shownRun) $("again").focus();
  }
  window.addEventListener("message", programEnded);
  // The same page again, without compiling: the browser keeps it.
  $("again").onclick = () => {
    if (!shownRun) return;
    status("Running");
    showProgram(shownRun);
  };

  // The text on the screen at the press is the one handed in: it goes with the hand-in,
  // which the server saves as a version (unless it is the latest) and hands in. It waits
  // for the saves already on their way, so that none of them, arriving later, becomes
  // the latest version in its place.
  $("handin").onclick = async () => {
    const source = ed.get(), key = exercise.key, kept = local(), old = viewing;
    if (!await hand_in_asked(source)) return;
    // An old version shown is handed in as it is, by its key: no new version.
    if (old) {
      try {
        const h = await classroom.api("POST", "/api/work/" + key + "/hand-in", { version: old.key });
        showHandIn(h);
        status("Handed in version " + h.number);
      } catch (e) {
        status("Not handed in (" + e.message + ")", true);
      }
      return;
    }
    clearTimeout(timer);
    dirty = false;
    status("Handing in…");
    saving = saving.then(async () => {
      try {
        const h = await classroom.api("POST", "/api/work/" + key + "/hand-in", { source });
        version = h.version;
        const copy = JSON.parse(localStorage.getItem(kept) || "null");
        if (copy && copy.source === source) localStorage.removeItem(kept);
        if (ed.get() === source) { clearTimeout(timer); dirty = false; }  // a failed save before it is saved now
        showHandIn(h);
        status("Handed in");
        listVersions();
      } catch (e) {
        dirty = true;
        status("Not handed in (" + e.message + "): your text stays here and in this browser", true);
        clearTimeout(timer);
        timer = setTimeout(save, 5000);
      }
    });
    return saving;
  };
  // A version that did not compile, or was never run, is handed in only when the student says so.
  async function hand_in_asked(source) {
    let compiled = null;
    try { compiled = (await classroom.api("POST", "/api/compiled", { source })).compiled; } catch (e) { compiled = null; }
    if (compiled === true) return true;
    const yes = confirm(compiled === false ? "This version did not compile. Hand it in anyway?"
                                           : "This version was never run, so it is not known to compile. Hand it in anyway?");
    if (!yes) status("Not handed in");
    return yes;
  }
  open(exercises[0].key);
})();
