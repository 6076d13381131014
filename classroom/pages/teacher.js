// The teacher's page: exercises, the class table, grading the hand-ins, a
// student's code opened and run, and the class list with its sheet of sign-in
// addresses.
(async () => {
  const $ = (id) => document.getElementById(id);
  await classroom.start("teacher");
  const fields = ["title", "text", "starting_code", "script", "solution"];
  let exercises = [], current = null, ed = null;

  async function load(select) {
    exercises = await classroom.api("GET", "/api/exercises");
    $("exercise").replaceChildren(...exercises.map((e) => new Option(e.title, e.key)));
    if (select) $("exercise").value = select;
    pick();
  }
  function pick() {
    current = exercises.find((e) => e.key == $("exercise").value) || null;
    for (const f of fields) $(f).value = current ? current[f] : "";
    table();
    grading(false);
  }
  $("exercise").onchange = pick;
  $("new").onclick = () => { current = null; for (const f of fields) $(f).value = ""; $("title").focus(); };
  $("form").onsubmit = async (ev) => {
    ev.preventDefault();
    const body = Object.fromEntries(fields.map((f) => [f, $(f).value]));
    try {
      const r = current ? await classroom.api("PUT", "/api/exercises/" + current.key, body)
                        : await classroom.api("POST", "/api/exercises", body);
      $("form-status").textContent = "Saved";
      await load(r.key);
    } catch (e) {
      $("form-status").textContent = e.message;
    }
  };

  async function table() {
    $("table").replaceChildren();
    if (!current) return;
    for (const row of await classroom.api("GET", "/api/class/" + current.key)) {
      const tr = document.createElement("tr");
      const run = row.last_run ? row.last_run.words + " (" + classroom.when(row.last_run.at) + ")" : "—";
      const handed = row.handed_in ? "version " + row.handed_in.number + ", " + classroom.when(row.handed_in.at) : "—";
      for (const t of [row.student.name, classroom.when(row.last_saved), run, handed]) {
        const td = document.createElement("td"); td.textContent = t; tr.append(td);
      }
      const b = document.createElement("button");
      b.textContent = "Open";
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
    if (!current) { say(""); $("grade-table").hidden = true; $("grade-csv").hidden = true; $("grade-summary").textContent = ""; return; }
    const key = current.key;
    let g;
    try {
      g = await classroom.api(start ? "POST" : "GET", "/api/grading/" + key);
    } catch (e) {
      say(e.message, true);
      return;
    }
    if (asked !== gradingAsked || !current || current.key !== key) return;
    $("grade").disabled = g.state === "running";
    const done = g.state === "done";
    $("grade-table").hidden = !done; $("grade-csv").hidden = !done;
    if (!done) $("grade-summary").textContent = "";
    if (g.state === "none") return say("Not graded yet");
    if (g.state === "running") {
      say("Grading… (started " + classroom.when(g.started) + ")");
      gradingTimer = setTimeout(() => grading(false), 1000);
      return;
    }
    if (g.state === "failed") return say("The grading failed: " + g.error, true);
    say("Graded " + classroom.when(g.started));
    $("grade-summary").textContent = g.summary;
    $("grade-csv").href = g.csv;
    $("grade-csv").download = "grading-" + current.title + ".csv";
    $("grade-head").replaceChildren(...["Student", "Handed in", "Result", ...g.shots, "Two runs", "Seconds", "Output"]
      .map((t) => { const th = document.createElement("th"); th.textContent = t; return th; }));
    $("grade-rows").replaceChildren(...[g.reference, ...g.rows].filter(Boolean).map((r) => gradingRow(r, g.shots)));
  }
  $("grade").onclick = () => grading(true);

  async function openWork(student) {
    const path = "/api/work/" + current.key;
    const work = await classroom.api("GET", path + "?student=" + student.key);
    $("open").hidden = false;
    $("open-title").textContent = student.name + ": " + current.title;
    if (ed) ed.set(work.source); else ed = window.editor.make($("editor"), work.source);
    const list = await classroom.api("GET", path + "/versions?student=" + student.key);
    $("versions").replaceChildren(new Option("latest", ""), ...list.map((v) => {
      const handed = work.handed_in && work.handed_in.version === v.key ? " (handed in)" : "";
      return new Option("version " + v.number + ", " + classroom.when(v.saved) + handed, v.key);
    }));
    $("versions").onchange = async () => {
      const v = $("versions").value;
      ed.set(v ? (await classroom.api("GET", "/api/versions/" + v)).source : work.source);
    };
    $("open").scrollIntoView();
  }
  $("run").onclick = async () => {
    const say = (t) => $("status").textContent = t;
    try {
      const r = await classroom.run(ed.get(), null, say);
      say(r.compiled ? "Running" : "Did not compile");
      $("messages").hidden = !r.messages;
      $("messages").textContent = r.messages;
      ed.mark(r.diagnostics);
      classroom.show($("program"), r);
    } catch (e) {
      say(e.message);
    }
  };

  $("add").onclick = async () => {
    try {
      const added = await classroom.api("POST", "/api/students", { names: $("names").value });
      $("names").value = "";
      for (const s of added) {
        const tr = document.createElement("tr");
        for (const t of [s.name, s.address]) { const td = document.createElement("td"); td.textContent = t; tr.append(td); }
        $("sheet").append(tr);
      }
      table();
    } catch (e) {
      alert(e.message);
    }
  };
  $("print").onclick = () => window.print();
  load();
})();
