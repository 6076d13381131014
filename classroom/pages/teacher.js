// The teacher's page: the chosen exercise's class table and grading first, a
// student's code opened and run; the exercise's form (with Try) and the class
// list, each under a tab. The class list and its sheet are classlist.js's.
(async () => {
  const $ = (id) => document.getElementById(id);
  await classroom.start("teacher");
  let exercises = [], current = null, ed = null;

  // Tabs: arrow keys, Home and End move between them, as a tab list does.
  const tabs = Array.from(document.querySelectorAll("[role=tab]"));
  function showTab(tab, focus) {
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute("aria-selected", on);
      t.tabIndex = on ? 0 : -1;
      $(t.getAttribute("aria-controls")).hidden = !on;
    }
    if (focus) tab.focus();
  }
  tabs.forEach((t, k) => {
    t.onclick = () => showTab(t, true);
    t.onkeydown = classroom.tab_keys(k, tabs.length, (i) => showTab(tabs[i], true));
  });

  // The form: text fields, and the code in editors, each named by its label.
  const texts = ["title", "text", "script"];
  const editors = {};
  for (const f of ["starting_code", "solution"]) {
    editors[f] = window.editor.make($(f), "", () => formChanged());
    $(f).querySelector(".cm-content").setAttribute("aria-labelledby", f + "-label");
  }
  const formValues = () => Object.assign(Object.fromEntries(texts.map((f) => [f, $(f).value])),
                                          { starting_code: editors.starting_code.get(), solution: editors.solution.get(),
                                            starting_files: starting_files(), check: $("check").checked });

  // The starting sources beyond main.cpp: a name and a text each.
  function starting_files() {
    return Array.from($("starting-files").children, (row) => ({ name: row.querySelector("input").value.trim(),
                                                                 text: row.querySelector("textarea").value }));
  }
  let starting_rows = 0;
  function add_starting(f) {
    const k = ++starting_rows, row = document.createElement("div"), name = document.createElement("input");
    const label = document.createElement("label"), text = document.createElement("textarea"), remove = document.createElement("button");
    row.className = "starting-file";
    name.type = "text"; name.value = f.name; name.id = "starting-name-" + k; name.placeholder = "sprite.hpp";
    label.append("Name ", name);
    text.rows = 4; text.value = f.text; text.setAttribute("aria-label", "Text of the starting source " + (f.name || "without a name"));
    name.oninput = () => { text.setAttribute("aria-label", "Text of the starting source " + (name.value || "without a name")); formChanged(); };
    text.oninput = formChanged;
    remove.type = "button"; remove.textContent = "Remove";
    remove.setAttribute("aria-label", "Remove the starting source " + (f.name || "without a name"));
    remove.onclick = () => { row.remove(); formChanged(); };
    row.append(label, " ", remove, text);
    $("starting-files").append(row);
    return name;
  }
  $("add-starting").onclick = () => { add_starting({ name: "", text: "" }).focus(); formChanged(); };
  $("check").onchange = () => formChanged();
  // What the form held when it was last loaded or saved: any other text is not saved.
  let savedValues = "";
  const unsaved = () => JSON.stringify(formValues()) !== savedValues;
  function formChanged() {
    if (savedValues === "") return;  // being filled
    $("form-status").textContent = unsaved() ? "Not saved" : (current ? "Saved" : "");
  }
  for (const f of texts) $(f).addEventListener("input", formChanged);
  function fillForm(e) {
    savedValues = "";
    for (const f of texts) $(f).value = e ? e[f] : "";
    for (const f in editors) editors[f].set(e ? e[f] : "");
    $("starting-files").replaceChildren();
    for (const f of (e && e.starting_files) || []) add_starting(f);
    $("check").checked = e ? e.check !== false : true;
    show_exercise_files();
    savedValues = JSON.stringify(formValues());
    $("form-status").textContent = "";
    $("form-title").textContent = e ? "Exercise: " + e.title : "New exercise";
  }
  window.addEventListener("beforeunload", (ev) => {
    if (unsaved()) { ev.preventDefault(); ev.returnValue = ""; }
  });
  const mayLeave = () => !unsaved() || confirm("The exercise's form has changes that are not saved. Leave them?");

  let chosen = "";
  async function load(select, saved) {
    exercises = await classroom.api("GET", "/api/exercises");
    $("exercise").replaceChildren(new Option("(no exercise chosen)", ""),
                                  ...exercises.map((e) => new Option(e.title, e.key)));
    $("exercise").value = select != null ? select : (exercises.length ? exercises[0].key : "");
    pick(saved);
  }
  // Everything on the page follows the chosen exercise (none: a new one is being written).
  let picked = 0;  // answers about an exercise no longer chosen are dropped
  function pick(saved) {
    ++picked;
    chosen = $("exercise").value;
    current = exercises.find((e) => e.key == chosen) || null;
    // Just saved: the form keeps what is in it (typed meanwhile or not), and knows what was saved.
    if (saved) {
      savedValues = JSON.stringify(saved);
      formChanged();
      $("form-title").textContent = "Exercise: " + current.title;
    } else {
      fillForm(current);
    }
    $("table-title").textContent = current ? "Class table: " + current.title : "Class table";
    $("open").hidden = true;
    if (ed) ed.set("");
    $("program").src = "about:blank";
    $("try-result").hidden = true;
    table();
    grading(false);
  }
  $("exercise").onchange = () => {
    if (!mayLeave()) { $("exercise").value = chosen; return; }
    pick();
  };
  $("new").onclick = () => {
    if (!mayLeave()) return;
    $("exercise").value = "";
    pick();
    showTab($("tab-exercise"));
    $("title").focus();
  };
  $("form").onsubmit = async (ev) => {
    ev.preventDefault();
    const body = formValues(), form = { ...body };
    const bad = body.starting_files.map((f) => starting_problem(f.name)).find(Boolean);
    if (bad) { $("form-status").textContent = bad; return; }
    body.files = given_files().map((f) => ({ name: f.name, hash: f.hash }));
    try {
      const r = current ? await classroom.api("PUT", "/api/exercises/" + current.key, body)
                        : await classroom.api("POST", "/api/exercises", body);
      await load(r.key, form);
    } catch (e) {
      $("form-status").textContent = e.message;
    }
  };
  function starting_problem(name) {
    const problem = classroom.name_problem(name);
    if (problem) return "A starting source: " + problem + ": " + JSON.stringify(name);
    if (!classroom.is_source(name) || name === "main.cpp")
      return "A starting source: " + name + " is not a source beyond main.cpp (.cpp, .hpp or .h)";
    return "";
  }

  // The exercise's own files, saved with it one new file a request (the rest by hash): a new
  // exercise is saved first.
  const given_files = () => (current && current.files) || [];
  const files_status = (t) => { $("files-status").textContent = t; $("files-status").classList.toggle("bad", !!t); };
  function show_exercise_files() {
    $("exercise-files").replaceChildren(...given_files().map((f) => {
      const li = document.createElement("li");
      if (classroom.is_picture(f.name)) {
        const img = document.createElement("img");
        img.className = "file-thumb"; img.src = "/run/files/" + f.hash; img.alt = "";
        li.append(img);
      }
      const name = document.createElement("span"), a = document.createElement("a"), b = document.createElement("button");
      name.className = "file-name"; name.textContent = f.name;
      a.href = "/run/files/" + f.hash; a.download = f.name.split("/").pop(); a.textContent = "Download";
      a.setAttribute("aria-label", "Download " + f.name);
      b.type = "button"; b.textContent = "Remove"; b.setAttribute("aria-label", "Remove " + f.name);
      b.onclick = () => {
        if (confirm("Remove " + f.name + " from the exercise? Programs no longer find it."))
          put_files(given_files().filter((x) => x !== f).map((x) => ({ name: x.name, hash: x.hash })), f.name + " removed");
      };
      li.append(name, " " + classroom.size_words(f.size) + " ", a, " ", b);
      return li;
    }));
    $("add-exercise-files").disabled = !current;
    $("files-status").textContent = current ? "" : "Save the new exercise first, then add its files.";
  }
  // The exercise as it was saved, with another list of files: what is typed in the form meanwhile stays unsaved.
  async function put_files(files, done) {
    const exercise = current;
    try {
      await classroom.api("PUT", "/api/exercises/" + exercise.key, { ...JSON.parse(savedValues), files });
      exercises = await classroom.api("GET", "/api/exercises");
      const fresh = exercises.find((e) => e.key === exercise.key);
      if (current === exercise && fresh) { exercise.files = fresh.files; show_exercise_files(); }
      if (current === exercise) $("files-status").textContent = done;
      return true;
    } catch (e) {
      if (current === exercise) files_status(e.message);
      return false;
    }
  }
  async function add_exercise_files(list) {
    if (!current) return files_status("Save the new exercise first, then add its files.");
    const l = classroom.limits;
    for (const file of list) {
      const others = given_files().filter((f) => f.name !== file.name);
      const problem = classroom.name_problem(file.name) ||
        (file.size > l.file_bytes ? file.name + " is larger than 8 MiB" : "") ||
        (others.reduce((n, f) => n + f.size, 0) + file.size > l.project_bytes ? "the exercise's files are larger than 32 MiB" : "") ||
        (others.length >= l.project_files ? "an exercise holds at most " + l.project_files + " files" : "");
      if (problem) { files_status(file.name + " was not added: " + problem); return; }
      files_status("");
      $("files-status").textContent = "Adding " + file.name + "…";
      const data = await classroom.base64(file);
      if (!await put_files([...others.map((f) => ({ name: f.name, hash: f.hash })), { name: file.name, data }], file.name + " added")) return;
    }
  }
  $("add-exercise-files").onclick = () => $("exercise-file-picker").click();
  $("exercise-file-picker").onchange = () => {
    add_exercise_files(Array.from($("exercise-file-picker").files));
    $("exercise-file-picker").value = "";
  };
  classroom.take_drops((list) => { if (!$("exercise-panel").hidden) add_exercise_files(list); });

  // Try: the form's reference solution under its script, as a grading runs it, saved or not.
  $("try").onclick = async () => {
    const say = (t, bad) => { $("try-status").textContent = t; $("try-status").classList.toggle("bad", !!bad); };
    $("try-result").hidden = false;
    $("try-pictures").replaceChildren();
    $("try-output").hidden = true;
    $("try").disabled = true;
    say("Trying: compiling and running the reference solution under the script…");
    const asked = picked;
    try {
      const r = await classroom.api("POST", "/api/exercises/try",
                                    { solution: editors.solution.get(), script: $("script").value,
                                      files: given_files().map((f) => ({ name: f.name, hash: f.hash })) });
      if (asked !== picked) return;
      if (r.state !== "done") return say("The Try failed: " + r.error, true);
      const ref = r.reference;
      say("The reference solution: " + ref.result + (ref.two_runs && ref.two_runs !== "same" ? "; two runs " + ref.two_runs : "") +
          (ref.pictures_words ? "; " + ref.pictures_words : ""), !ref.result.startsWith("exit status 0"));
      r.shots.forEach((shot, k) => {
        const p = ref.pictures[k], fig = document.createElement("figure");
        const caption = document.createElement("figcaption");
        caption.textContent = shot + (p && !p.picture && p.words ? ": " + p.words : "");
        if (p && p.picture) fig.append(thumbnail(p.picture, shot));
        fig.append(caption);
        $("try-pictures").append(fig);
      });
      $("try-output").hidden = !ref.output;
      $("try-output").textContent = ref.output;
    } catch (e) {
      if (asked === picked) say(e.message, true);
    } finally {
      $("try").disabled = false;
    }
  };

  let tableAsked = 0;
  async function table() {
    const asked = ++tableAsked;
    $("table").replaceChildren();
    $("table-empty").hidden = !!current;
    $("table-empty").textContent = current ? "" : "Choose an exercise to see its class table.";
    if (!current) return;
    const rows = await classroom.api("GET", "/api/class/" + current.key);
    if (asked !== tableAsked) return;
    for (const row of rows) {
      const tr = document.createElement("tr");
      const run = row.last_run ? row.last_run.words + " (" + classroom.when(row.last_run.at) + ")" : "—";
      const handed = row.handed_in ? "version " + row.handed_in.number + ", " + classroom.when(row.handed_in.at) : "—";
      const name = row.student.label + (row.student.removed ? " (removed)" : "");
      if (row.student.removed) tr.className = "removed";
      for (const t of [name, classroom.when(row.last_saved), run, handed]) {
        const td = document.createElement("td"); td.textContent = t; tr.append(td);
      }
      const b = document.createElement("button");
      b.textContent = "Open";
      b.setAttribute("aria-label", "Open " + row.student.label + "'s work");
      b.onclick = () => openWork(row.student);
      const td = document.createElement("td"); td.append(b); tr.append(td);
      $("table").append(tr);
    }
  }

  // Grading: started by Grade, then asked after until it is done. Every text a
  // program made goes in as text, never as markup.
  let gradingTimer = null;
  const cell = (tr, ...content) => {
    const td = document.createElement("td");
    td.append(...content);
    tr.append(td);
    return td;
  };
  function thumbnail(address, alt) {
    const a = document.createElement("a");
    a.href = address; a.target = "_blank";
    const img = document.createElement("img");
    img.className = "thumb"; img.src = address; img.alt = alt;
    a.append(img);
    return a;
  }
  function gradingRow(row, shots) {
    const tr = document.createElement("tr");
    if (!row.student) tr.className = "reference";
    cell(tr, row.student ? row.student.name : "reference solution");
    cell(tr, row.handed_in ? classroom.when(row.handed_in) : "—");
    cell(tr, row.result);
    shots.forEach((shot, k) => {
      const p = row.pictures[k];
      const td = cell(tr);
      if (!p) return;
      if (p.picture) td.append(thumbnail(p.picture, shot));
      if (p.difference) td.append(thumbnail(p.difference, "where " + shot + " differs"));
      // The reference's own pictures are what the others are held to: only a missing one is told.
      td.append(row.student || !p.picture ? p.words : "");
    });
    cell(tr, row.two_runs.startsWith("differ") ? "two runs " + row.two_runs : row.two_runs);
    cell(tr, row.seconds == null ? "" : row.seconds.toFixed(1));
    const pre = document.createElement("pre");
    pre.textContent = row.output;
    const td = cell(tr, pre);
    if (row.output_size > row.output.length) td.append(row.output_size + " bytes in all");
    return tr;
  }
  let gradingAsked = 0;  // only the answer to the latest question is shown
  async function grading(start) {
    clearTimeout(gradingTimer);
    const asked = ++gradingAsked;
    const say = (t, bad) => { $("grade-status").textContent = t; $("grade-status").classList.toggle("bad", !!bad); };
    $("grade").disabled = !current;
    $("grade-table").hidden = true; $("grade-csv").hidden = true; $("grade-summary").textContent = "";
    $("grade-rows").replaceChildren();
    if (!current) return say("");
    const key = current.key;
    let g;
    try {
      g = await classroom.api(start ? "POST" : "GET", "/api/grading/" + key);
    } catch (e) {
      if (asked === gradingAsked) say(e.message, true);
      return;
    }
    if (asked !== gradingAsked || !current || current.key !== key) return;
    $("grade").disabled = g.state === "running";
    if (g.state === "none") return say("Not graded yet");
    if (g.state === "running") {
      say("Grading… (started " + classroom.when(g.started) + ")");
      gradingTimer = setTimeout(() => grading(false), 1000);
      return;
    }
    if (g.state === "failed") return say("The grading failed: " + g.error, true);
    say("Graded " + classroom.when(g.started));
    $("grade-summary").textContent = g.summary;
    $("grade-table").hidden = false; $("grade-csv").hidden = false;
    // The server names the file (the exercise's title and the grading's date).
    $("grade-csv-comma").href = g.csv;
    $("grade-csv-semicolon").href = g.csv + "?separator=semicolon";
    for (const a of [$("grade-csv-comma"), $("grade-csv-semicolon")]) a.download = "";
    $("grade-head").replaceChildren(...["Student", "Handed in", "Result", ...g.shots, "Two runs", "Seconds", "Output"]
      .map((t) => { const th = document.createElement("th"); th.textContent = t; return th; }));
    $("grade-rows").replaceChildren(...[g.reference, ...g.rows].filter(Boolean).map((r) => gradingRow(r, g.shots)));
  }
  $("grade").onclick = () => grading(true);

  // A student's whole project: each source in the editor by the Source list, the other files to download.
  let opened = null;  // {texts: {name: text}, files: [{name, hash, size}], exercise_files}
  function show_work(w, exercise_files) {
    opened = { texts: { "main.cpp": w.source }, files: [], exercise_files };
    for (const f of w.files || []) {
      if (classroom.is_source(f.name)) opened.texts[f.name] = f.text || "";
      else opened.files.push(f);
    }
    const names = ["main.cpp", ...Object.keys(opened.texts).filter((n) => n !== "main.cpp").sort()];
    $("work-file").replaceChildren(...names.map((n) => new Option(n, n)));
    $("work-file").onchange = () => show_work_source($("work-file").value);
    $("work-files").replaceChildren(...opened.files.flatMap((f) => {
      const a = document.createElement("a");
      a.href = "/run/files/" + f.hash; a.download = f.name.split("/").pop();
      a.textContent = f.name + " (" + classroom.size_words(f.size) + ")";
      return [a, " "];
    }));
    show_work_source("main.cpp");
  }
  function show_work_source(name) {
    if (ed && opened.shown) opened.texts[opened.shown] = ed.get();  // what the teacher changed, kept for Run
    opened.shown = name;
    $("work-file").value = name;
    if (ed) ed.set(opened.texts[name]); else ed = window.editor.make($("editor"), opened.texts[name]);
    $("editor").querySelector(".cm-content").setAttribute("aria-label", $("open-title").dataset.student + "'s code" +
                                                             (name === "main.cpp" ? "" : ", " + name));
  }
  async function openWork(student) {
    const asked = picked, exercise = current;
    const path = "/api/work/" + exercise.key;
    const work = await classroom.api("GET", path + "?student=" + student.key);
    const list = await classroom.api("GET", path + "/versions?student=" + student.key);
    if (asked !== picked) return;
    $("open").hidden = false;
    $("open-title").textContent = student.name + ": " + exercise.title;
    $("open-title").dataset.student = student.name;
    show_work(work, work.exercise_files || []);
    $("program").src = "about:blank";
    $("messages").hidden = true;
    $("status").textContent = "";
    $("versions").replaceChildren(new Option("latest", ""), ...list.map((v) => {
      const handed = work.handed_in && work.handed_in.version === v.key ? " (handed in)" : "";
      return new Option("version " + v.number + ", " + classroom.when(v.saved) + handed, v.key);
    }));
    $("versions").onchange = async () => {
      const v = $("versions").value;
      const shown = v ? await classroom.api("GET", "/api/versions/" + v) : work;
      if (asked === picked) show_work(shown, work.exercise_files || []);
    };
    $("run").setAttribute("aria-label", "Run " + student.name + "'s code");
    $("open").scrollIntoView();
  }
  $("run").onclick = async () => {
    const say = (t) => $("status").textContent = t;
    try {
      opened.texts[opened.shown] = ed.get();
      const others = Object.keys(opened.texts).filter((n) => n !== "main.cpp").map((name) => ({ name, text: opened.texts[name] }));
      const r = await classroom.run(opened.texts["main.cpp"], null, say, others);
      say(r.compiled ? "Running" : "Did not compile");
      classroom.showMessages($("messages"), r);
      ed.mark((r.diagnostics || []).filter((d) => (d.file || "main.cpp") === $("work-file").value));
      const files = {};
      for (const f of [...opened.exercise_files, ...opened.files]) files[f.name] = f.hash;
      classroom.show($("program"), r, files);
    } catch (e) {
      say(e.message);
    }
  };

  // The class list (classlist.js) tells when a student was added, renamed or removed.
  document.addEventListener("classlist-changed", () => table());
  load();
})();
