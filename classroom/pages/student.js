// The student's page: the exercise, the editor, saving while typing (and a copy
// in the browser), Run, versions and Hand in.
(async () => {
  const $ = (id) => document.getElementById(id);
  const me = await classroom.start("student");
  const exercises = await classroom.api("GET", "/api/exercises");
  let exercise = null, ed = null, timer = null, saving = Promise.resolve(), version = null, dirty = false;
  // The project: every source's text by name (main.cpp's too) and its other files, each
  // {name, size, hash} once the server has it, {name, size, data, url} until then.
  let project = null, exercise_files = [], diagnostics = [];
  let save_failed = false;
  let viewing = null;  // an old version shown read only in front of the project: {key, number, saved, project}

  const status = (text, bad) => { $("status").textContent = text; $("status").className = bad ? "status bad" : "status"; };
  const file_status = (text) => { $("file-status").textContent = text; $("file-status").className = text ? "status bad" : "status"; };
  const local = () => "genv-classroom-" + me.key + "-" + exercise.key;
  const shown = () => (viewing ? viewing.project : project);
  const main = "main.cpp";

  for (const e of exercises) $("exercise").add(new Option(e.title, e.key));
  if (!exercises.length) { $("text").textContent = "No exercises yet."; return; }

  // A project as GET /api/work or /api/versions gives it.
  function project_of(w) {
    const p = { texts: { [main]: w.source }, files: [] };
    for (const f of w.files || []) {
      if (classroom.is_source(f.name)) p.texts[f.name] = f.text || "";
      else p.files.push({ name: f.name, hash: f.hash, size: f.size });
    }
    return p;
  }
  // The editor's text is the shown file's.
  function flush() { if (ed) shown().texts[ed.name()] = ed.get(); }
  const source_names = (p) => [main, ...Object.keys(p.texts).filter((n) => n !== main).sort()];
  // The other sources as text, the files the server has by hash, and at most one new file as data:
  // a request holds one new file at most.
  function request() {
    flush();
    const p = project, files = source_names(p).slice(1).map((name) => ({ name, text: p.texts[name] }));
    let sent = null;
    for (const f of p.files) {
      if (f.hash) files.push({ name: f.name, hash: f.hash });
      else if (!sent) { sent = f; files.push({ name: f.name, data: f.data }); }
    }
    return { body: { source: p.texts[main], files }, sent };
  }
  // What this browser keeps of the project: text and files by hash, never new bytes.
  function kept_copy() {
    flush();
    return { source: project.texts[main], texts: Object.fromEntries(source_names(project).slice(1).map((n) => [n, project.texts[n]])),
             files: project.files.filter((f) => f.hash).map((f) => ({ name: f.name, hash: f.hash, size: f.size })) };
  }
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  function forget_copy_of(copy) {
    const kept = JSON.parse(localStorage.getItem(local()) || "null");
    if (kept && same({ source: kept.source, texts: kept.texts, files: kept.files }, copy)) localStorage.removeItem(local());
  }

  // Saved a second after the typing stops; the browser keeps the text at once,
  // so a lost connection or a closed tab loses nothing.
  function changed() {
    if (viewing) return;  // an old version shown, read only
    dirty = true;
    localStorage.setItem(local(), JSON.stringify({ ...kept_copy(), at: Date.now() }));
    clearTimeout(timer);
    timer = setTimeout(save, 1000);
    status("Not saved yet");
  }
  // The request is made when its turn comes: the latest text, and the next new file.
  function save() {
    clearTimeout(timer);
    if (!dirty) return saving;
    dirty = false;
    saving = saving.then(async () => {
      const { body, sent } = request(), copy = kept_copy();
      try {
        const v = await classroom.api("POST", "/api/work/" + exercise.key + "/save", body);
        version = v.version;
        save_failed = false;
        learn(v.files, sent);
        forget_copy_of(copy);
        status("Saved " + classroom.when(v.saved));
        if (project.files.some((f) => !f.hash)) { dirty = true; setTimeout(save); }
        listVersions();
      } catch (e) {
        dirty = true;
        save_failed = true;
        // A new file the server refuses stays refused: it leaves the project, with the server's words.
        if (sent && e.status >= 400 && e.status < 500) {
          drop_file(sent.name);
          file_status(sent.name + " was not added: " + e.message);
          setTimeout(save);
          return;
        }
        status("Not saved (" + e.message + "): your text stays here and in this browser", true);
        timer = setTimeout(save, 5000);
      }
    });
    return saving;
  }
  // Saves until every new file is on the server (or a save fails: the page says so, and tries again later).
  async function saved_whole() {
    if (project.files.some((f) => !f.hash)) dirty = true;
    for (let k = 0; k <= classroom.limits.project_files && (dirty || project.files.some((f) => !f.hash)); ++k) {
      await save();
      if (save_failed) return;
    }
  }
  // The hash the server gave to the file sent as bytes.
  function learn(files, sent) {
    if (!sent) return;
    const f = (files || []).find((x) => x.name === sent.name);
    if (!f) return;
    sent.hash = f.hash; sent.size = f.size;
    delete sent.data;
    show_files();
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
    project = project_of(work);
    exercise_files = work.exercise_files || [];
    // Text the server never acknowledged, kept by this browser, comes back and is saved.
    const copy = JSON.parse(localStorage.getItem(local()) || "null");
    const restored = copy && !same({ source: copy.source, texts: copy.texts, files: copy.files }, kept_copy()) &&
                     copy.at > (work.saved || 0);
    if (restored) {
      project.texts = { ...(copy.texts || Object.fromEntries(Object.entries(project.texts).filter(([n]) => n !== main))),
                        [main]: copy.source };
      if (copy.files) project.files = copy.files;
    }
    diagnostics = [];
    show_project();
    $("check").hidden = !work.check;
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
      name: main,
      run: () => { if (!$("run").disabled) $("run").click(); },
      save: () => { if (viewing) return; save(); if (!dirty) status("Saved"); },
    });
  }

  // The shown project from its main.cpp: the editor, the tabs and the files.
  function show_project() {
    const p = shown();
    if (!ed) ed = make_editor(p.texts[main]);
    else ed.load(main, p.texts[main]);
    show_tabs();
    show_files();
  }
  // A tab for each source, main.cpp first; arrows, Home and End move between them.
  function show_tabs() {
    const names = source_names(shown()), at = ed.name();
    const tabs = names.map((name, k) => {
      const t = document.createElement("button");
      t.type = "button";
      t.setAttribute("role", "tab");
      t.id = "tab-" + k;
      t.textContent = name;
      t.setAttribute("aria-controls", "editor");
      t.setAttribute("aria-selected", name === at);
      t.tabIndex = name === at ? 0 : -1;
      t.onclick = () => show_source(name, true);
      t.onkeydown = classroom.tab_keys(k, names.length, (i) => show_source(names[i], true));
      return t;
    });
    $("tabs").replaceChildren(...tabs);
    $("editor").setAttribute("aria-labelledby", "tab-" + names.indexOf(at));
    const other = at !== main && !viewing;
    $("rename-file").hidden = $("remove-file").hidden = !other;
    $("rename-file").setAttribute("aria-label", "Rename " + at);
    $("remove-file").setAttribute("aria-label", "Remove " + at);
    $("new-file").hidden = !!viewing;
  }
  function show_source(name, focus) {
    flush();
    ed.show(name, shown().texts[name]);
    mark();
    show_tabs();
    if (focus) $("tabs").querySelector("[aria-selected=true]").focus();
  }
  // The last run's messages on the file shown (a message without a file is main.cpp's).
  function mark() { ed.mark(diagnostics.filter((d) => (d.file || main) === ed.name())); }

  // A new source's name, or a source's new name, in a small form under the tabs.
  let naming = null;  // null, "new", or the name of the source being renamed
  function ask_name(what) {
    naming = what;
    $("name-label").textContent = what === "new" ? "Name of the new source" : "New name of " + what;
    $("name-ok").textContent = what === "new" ? "Add" : "Rename";
    $("name-input").value = what === "new" ? "" : what;
    $("name-form").hidden = false;
    file_status("");
    $("name-input").focus();
  }
  function end_naming() { naming = null; $("name-form").hidden = true; }
  $("new-file").onclick = () => ask_name("new");
  $("rename-file").onclick = () => ask_name(ed.name());
  $("name-cancel").onclick = () => { end_naming(); file_status(""); ed.view.focus(); };
  $("name-form").onkeydown = (e) => { if (e.key === "Escape") $("name-cancel").click(); };
  // Why a name may not be taken by a file of the project, in the server's words; "" when it may.
  function taken_problem(name, replacing) {
    const problem = classroom.name_problem(name);
    if (problem) return problem + ": " + JSON.stringify(name);
    if (exercise_files.some((f) => f.name === name)) return name + " is a file of the exercise: give yours another name";
    if (name === main || (!replacing && (name in project.texts || project.files.some((f) => f.name === name))))
      return "two files are named " + name;
    return "";
  }
  $("name-form").onsubmit = (e) => {
    e.preventDefault();
    const name = $("name-input").value.trim();
    let problem = taken_problem(name, false);
    if (!problem && !classroom.is_source(name)) problem = "a source's name ends in .cpp, .hpp or .h: add other files by Add files";
    if (!problem && Object.keys(project.texts).length + project.files.length > classroom.limits.project_files)
      problem = "a project holds at most " + classroom.limits.project_files + " files";
    if (problem) { file_status(problem); $("name-input").focus(); return; }
    flush();
    if (naming === "new") project.texts[name] = "";
    else {
      project.texts[name] = project.texts[naming];
      delete project.texts[naming];
      ed.show(name, project.texts[name]);
      ed.forget(naming);
    }
    end_naming();
    file_status("");
    show_source(name);
    ed.view.focus();
    changed();
  };
  $("remove-file").onclick = () => {
    const name = ed.name();
    if (name === main || !confirm("Remove " + name + "? It stays in the versions saved before.")) return;
    delete project.texts[name];
    ed.show(main, project.texts[main]);
    ed.forget(name);
    show_tabs();
    changed();
    $("tabs").querySelector("[aria-selected=true]").focus();
  };

  // The project's other files, and the exercise's, each with its size, a picture's thumbnail and a download.
  function file_item(f, removable) {
    const li = document.createElement("li");
    const address = f.hash ? "/run/files/" + f.hash : f.url;
    if (classroom.is_picture(f.name) && address) {
      const img = document.createElement("img");
      img.className = "file-thumb"; img.src = address; img.alt = "";
      li.append(img);
    }
    const name = document.createElement("span");
    name.className = "file-name";
    name.textContent = f.name;
    li.append(name, " " + classroom.size_words(f.size) + (f.hash ? "" : " (saving…)") + " ");
    if (f.hash) {
      const a = document.createElement("a");
      a.href = address; a.download = f.name.split("/").pop(); a.textContent = "Download";
      a.setAttribute("aria-label", "Download " + f.name);
      li.append(a, " ");
    }
    if (removable) {
      const b = document.createElement("button");
      b.type = "button"; b.textContent = "Remove";
      b.setAttribute("aria-label", "Remove " + f.name);
      b.onclick = () => {
        if (!confirm("Remove " + f.name + "? It stays in the versions saved before.")) return;
        drop_file(f.name);
        changed();
      };
      li.append(b);
    }
    return li;
  }
  function show_files() {
    const p = shown();
    const files = [...p.files].sort((a, b) => (a.name < b.name ? -1 : 1));
    $("file-list").replaceChildren(...files.map((f) => file_item(f, !viewing)));
    $("exercise-files").replaceChildren(...exercise_files.map((f) => file_item(f, false)));
    $("exercise-files-title").hidden = !exercise_files.length;
    $("files-summary").textContent = "Files (" + files.length + (exercise_files.length ? " and " + exercise_files.length + " given" : "") + ")";
    $("add-files").hidden = !!viewing;
  }
  function drop_file(name) {
    const f = project.files.find((x) => x.name === name);
    if (f && f.url) URL.revokeObjectURL(f.url);
    project.files = project.files.filter((x) => x !== f);
    show_files();
  }
  // Files from the picker or a drop: a source opens in a tab, any other file is saved at once.
  async function add_files(list) {
    if (!project) return;
    if (viewing) return file_status("Back to the latest version to add files");
    const refused = [];
    for (const file of list) {
      const name = file.name;
      let problem = taken_problem(name, true);
      const others = project.files.filter((f) => f.name !== name);
      const total = others.reduce((n, f) => n + f.size, 0) + Object.values(project.texts).reduce((n, t) => n + t.length, 0);
      if (!problem && file.size > classroom.limits.file_bytes) problem = name + " is larger than 8 MiB";
      else if (!problem && total + file.size > classroom.limits.project_bytes) problem = "the project is larger than 32 MiB";
      else if (!problem && !(name in project.texts) && others.length === project.files.length &&
               Object.keys(project.texts).length + project.files.length >= classroom.limits.project_files)
        problem = "a project holds at most " + classroom.limits.project_files + " files";
      if (problem) { refused.push(problem); continue; }
      if (classroom.is_source(name)) {
        flush();
        project.texts[name] = await file.text();
        ed.forget(name);
        if (ed.name() === name) { ed.show(main, project.texts[main]); ed.forget(name); }
        show_source(name);
      } else {
        let data;
        try { data = await classroom.base64(file); } catch (e) { refused.push(e.message); continue; }
        drop_file(name);
        project.files.push({ name, size: file.size, data, url: URL.createObjectURL(file) });
        show_files();
      }
      changed();
    }
    file_status(refused.join("; "));
    if (list.length) { $("files").open = true; save(); }
  }
  $("add-files").onclick = () => $("file-picker").click();
  $("file-picker").onchange = () => { add_files(Array.from($("file-picker").files)); $("file-picker").value = ""; };
  classroom.take_drops(add_files);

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

  // An old version, its whole project, shown read only in front of the latest until Restore or Back.
  async function view_version(key) {
    await save();
    const v = await classroom.api("GET", "/api/versions/" + key);
    flush();
    viewing = { key: v.key, number: v.number, saved: v.saved, project: project_of(v) };
    ed.read_only(true);
    end_naming();
    show_project();
    $("old-words").textContent = "Version " + v.number + " of " + classroom.when(v.saved) + ", read only — ";
    $("old").hidden = false;
    $("versions").value = v.key;
  }
  function back_to_latest() {
    viewing = null;
    ed.read_only(false);
    show_project();
    $("old").hidden = true;
    $("versions").value = "";
  }
  $("back").onclick = back_to_latest;
  $("restore").onclick = () => {
    const v = viewing;
    if (!v || !confirm("Restore version " + v.number + "? It is saved as your latest version; the text you had " +
                       "stays among the versions.")) return;
    flush();
    project = v.project;
    viewing = null;
    ed.read_only(false);
    show_tabs();
    show_files();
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
  // What the program's page fetches into its folder: the exercise's files and the project's own.
  function files_for_run(p) {
    const files = {};
    for (const f of [...exercise_files, ...p.files]) if (f.hash) files[f.name] = f.hash;
    return files;
  }
  $("run").onclick = async () => {
    $("run").disabled = true;
    try {
      if (!viewing) await saved_whole();  // the new files have their hashes
      flush();
      const p = shown();
      const r = await classroom.run(p.texts[main], exercise.key, status,
                                    source_names(p).slice(1).map((name) => ({ name, text: p.texts[name] })));
      status(r.compiled ? "Running" : "Did not compile", !r.compiled);
      classroom.showMessages($("messages"), r);
      diagnostics = r.diagnostics || [];
      mark();
      showProgram(r, files_for_run(p));
    } catch (e) {
      status(e.message, true);
    } finally {
      $("run").disabled = false;
    }
  };

  // Check: the project saved and run under the exercise's script, its pictures beside the reference's.
  $("check").onclick = async () => {
    const b = $("check");
    b.disabled = true;
    b.textContent = "Checking…";
    status("Checking: compiling and running your program under the exercise's script…");
    try {
      if (viewing) back_to_latest();
      await saved_whole();
      const { body } = request(), copy = kept_copy();
      const r = await classroom.api("POST", "/api/work/" + exercise.key + "/check", body);
      forget_copy_of(copy);
      status("Checked: " + r.words, !r.compiled);
      classroom.showMessages($("messages"), r);
      diagnostics = r.diagnostics || [];
      mark();
      show_check(r);
      listVersions();
    } catch (e) {
      status("Not checked: " + e.message, true);
    } finally {
      b.disabled = false;
      b.textContent = "Check";
    }
  };
  function picture(address, alt, words) {
    const fig = document.createElement("figure"), caption = document.createElement("figcaption");
    caption.textContent = words;
    if (address) {
      const img = document.createElement("img");
      img.className = "thumb"; img.src = address; img.alt = alt;
      fig.append(img);
    }
    fig.append(caption);
    return fig;
  }
  function show_check(r) {
    $("check-words").textContent = r.compiled ? r.words : "did not compile" + (r.words && r.words !== "did not compile" ? ": " + r.words : "");
    $("check-shots").replaceChildren(...(r.shots || []).map((s) => {
      const div = document.createElement("div"), h = document.createElement("h3"), row = document.createElement("div");
      div.className = "check-shot"; row.className = "pictures";
      h.textContent = s.name + ": " + s.words;
      row.append(picture(s.mine, "your picture " + s.name, "yours" + (s.mine ? "" : ": none")),
                 picture(s.reference, "the teacher's picture " + s.name, "the teacher's" + (s.reference ? "" : ": none")));
      if (s.difference) row.append(picture(s.difference, "where " + s.name + " differs", "the difference"));
      div.append(h, row);
      return div;
    }));
    if (!$("check-result").open) $("check-result").showModal();
  }

  // The program's frame. Each run gets a frame of its own, a new window, so that what the
  // frame before it tells is not taken for this one's; keys go to it at once. The frame
  // tells how the program ended; it is the student's program, which may post anything:
  // only the frame's own message of its shape is heard, and only as short text.
  const endedTextMax = 200;
  let shownRun = null;
  function showProgram(r, files) {
    const old = $("program"), frame = old.cloneNode(false);
    frame.removeAttribute("src");  // not the page before, loaded again for a moment
    old.replaceWith(frame);
    classroom.show(frame, r, files);
    shownRun = r.compiled ? { r, files } : null;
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
    showProgram(shownRun.r, shownRun.files);
  };

  // The project on the screen at the press is the one handed in: it goes with the hand-in,
  // which the server saves as a version (unless it is the latest) and hands in. It waits
  // for the saves already on their way, so that none of them, arriving later, becomes
  // the latest version in its place.
  $("handin").onclick = async () => {
    const key = exercise.key, old = viewing;
    if (!old && project.files.some((f) => !f.hash)) await saved_whole();  // new files first, one a request
    const { body } = old ? { body: null } : request(), copy = old ? null : kept_copy();
    if (!await hand_in_asked(old ? old.project : project)) return;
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
        const h = await classroom.api("POST", "/api/work/" + key + "/hand-in", body);
        version = h.version;
        forget_copy_of(copy);
        if (same(kept_copy(), copy)) { clearTimeout(timer); dirty = false; }  // a failed save before it is saved now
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
  async function hand_in_asked(p) {
    let compiled = null;
    const files = source_names(p).slice(1).map((name) => ({ name, text: p.texts[name] }));
    try { compiled = (await classroom.api("POST", "/api/compiled", { source: p.texts[main], files })).compiled; } catch (e) { compiled = null; }
    if (compiled === true) return true;
    const yes = confirm(compiled === false ? "This version did not compile. Hand it in anyway?"
                                           : "This version was never run, so it is not known to compile. Hand it in anyway?");
    if (!yes) status("Not handed in");
    return yes;
  }
  open(exercises[0].key);
})();
