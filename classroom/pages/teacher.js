// The teacher's page: exercises, the class table, a student's code opened and
// run, and the class list with its sheet of sign-in addresses.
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
      const handed = row.handed_in ? "#" + row.handed_in.version + " " + classroom.when(row.handed_in.at) : "—";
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

  async function openWork(student) {
    const path = "/api/work/" + current.key;
    const work = await classroom.api("GET", path + "?student=" + student.key);
    $("open").hidden = false;
    $("open-title").textContent = student.name + ": " + current.title;
    if (ed) ed.set(work.source); else ed = window.editor.make($("editor"), work.source);
    const list = await classroom.api("GET", path + "/versions?student=" + student.key);
    $("versions").replaceChildren(new Option("latest", ""), ...list.map((v) => {
      const handed = work.handed_in && work.handed_in.version === v.key ? " (handed in)" : "";
      return new Option("#" + v.key + " " + classroom.when(v.saved) + handed, v.key);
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
