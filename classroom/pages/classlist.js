// The teacher's class list: the class's name, each student renamed, removed or brought back,
// a new sign-in address for one, and the sheet of sign-in addresses printed for all or for
// the chosen. The server keeps sign-in codes only as hashes: a sheet is made of new codes.
(() => {
  const $ = (id) => document.getElementById(id);
  const say = (text, bad) => { $("class-status").textContent = text; $("class-status").classList.toggle("bad", !!bad); };
  const el = (tag, text, props) => {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    return Object.assign(e, props || {});
  };
  const changed = () => document.dispatchEvent(new Event("classlist-changed"));
  let students = [];

  async function load() {
    const info = await classroom.api("GET", "/api/class-name");
    $("class-name").value = info.name;
    await list();
  }

  async function list() {
    students = await classroom.api("GET", "/api/students");
    $("students").replaceChildren(...students.map(row));
  }

  function row(s) {
    const tr = el("tr");
    if (s.removed) tr.className = "removed";
    const choose = el("input", undefined, { type: "checkbox", disabled: s.removed });
    choose.dataset.key = s.key;
    choose.setAttribute("aria-label", "Put " + s.label + " on the sheet");
    const name = el("input", undefined, { type: "text", value: s.name, maxLength: 200 });
    name.setAttribute("aria-label", "Name of " + s.label);
    const rename = el("button", "Rename");
    rename.setAttribute("aria-label", "Rename " + s.label);
    rename.onclick = () => act("PUT", "/api/students/" + s.key, { name: name.value }, "Renamed " + s.label + " to ");
    name.onkeydown = (ev) => { if (ev.key === "Enter") rename.click(); };
    const remove = el("button", s.removed ? "Bring back" : "Remove");
    remove.setAttribute("aria-label", (s.removed ? "Bring back " : "Remove ") + s.label);
    remove.onclick = () => {
      if (!s.removed && !confirm("Remove " + s.label + " from the class list? Their work is kept and shown as " +
                                 "removed; they can no longer sign in. You can bring them back."))
        return;
      act("POST", "/api/students/" + s.key + (s.removed ? "/restore" : "/remove"), {},
          (s.removed ? "Brought back " : "Removed ") + s.label);
    };
    const fresh = el("button", "New address");
    fresh.setAttribute("aria-label", "New address for " + s.label);
    fresh.disabled = s.removed;
    fresh.onclick = () => sheet([s], "/api/students/" + s.key + "/new-address");
    tr.append(el("td", undefined), el("td", undefined), el("td", s.removed ? "removed" : "on the list"), el("td"));
    tr.cells[0].append(choose);
    tr.cells[1].append(name);
    tr.cells[3].append(rename, " ", remove, " ", fresh);
    return tr;
  }

  async function act(method, path, body, done) {
    try {
      const s = await classroom.api(method, path, body);
      await list();
      say(done.endsWith(" ") ? done + s.label : done);
      changed();
    } catch (e) {
      say(e.message, true);
    }
  }

  $("class-name-save").onclick = async () => {
    try {
      const r = await classroom.api("PUT", "/api/class-name", { name: $("class-name").value });
      say(r.name ? "The class is called " + r.name : "The class has no name");
    } catch (e) {
      say(e.message, true);
    }
  };

  $("add").onclick = async () => {
    const names = $("names").value;
    let added;
    try {
      added = await classroom.api("POST", "/api/students", { names });
    } catch (e) {
      // A name already on the list: added again only if the teacher says it is another student.
      if (!/already on the class list/.test(e.message)) return say(e.message, true);
      if (!confirm(e.message.replace(/;.*/, "") + ". Is this another student of the same name? " +
                   "OK adds them as a second student; Cancel adds no one."))
        return say("No one was added");
      try {
        added = await classroom.api("POST", "/api/students", { names, duplicates: true });
      } catch (e2) {
        return say(e2.message, true);
      }
    }
    $("names").value = "";
    say("Added " + added.length + (added.length === 1 ? " student" : " students") + ": their addresses are on the sheet below");
    await list();
    changed();
    show(await classroom.api("GET", "/api/class-name"), added);
  };

  // New codes for the students given (all when none), after the teacher agrees that their old
  // addresses stop working; then the sheet is printed.
  async function sheet(chosen, path) {
    const who = chosen ? (chosen.length === 1 ? chosen[0].label : chosen.length + " students")
                       : "every student on the list";
    if (!confirm("This makes new sign-in addresses for " + who + ": their old addresses stop working " +
                 "(anyone signed in with one is signed out). Go on?"))
      return say("Nothing changed");
    try {
      let made;
      if (path) {
        const one = await classroom.api("POST", path, {});
        made = Object.assign(await classroom.api("GET", "/api/class-name"), { students: [one] });
      } else {
        made = await classroom.api("POST", "/api/sheet", chosen ? { students: chosen.map((s) => s.key) } : {});
      }
      show(made, made.students);
      say("New addresses made for " + who + ": the sheet is below");
      print();
    } catch (e) {
      say(e.message, true);
    }
  }
  $("print-all").onclick = () => sheet(null);
  $("print-chosen").onclick = () => {
    const keys = [...$("students").querySelectorAll("input[type=checkbox]:checked")].map((c) => Number(c.dataset.key));
    if (!keys.length) return say("Choose the students for the sheet first (the boxes in the first column)", true);
    sheet(students.filter((s) => keys.includes(s.key)));
  };

  // The sheet: the class's name, where to go, and per student their link, code and QR code.
  function show(info, rows) {
    const host = info.site.replace(/^https?:\/\//, "");
    const page = el("div", undefined, { className: "sheet-page" });
    page.append(el("h2", info.name || "Sign-in addresses"));
    if (info.only_this_computer)
      page.append(el("p", "These addresses work only on the computer that runs the classroom (" + host +
                          "): start it with --public-url or on the school network's address for the class.",
                     { className: "warning" }));
    for (const s of rows) {
      const card = el("div", undefined, { className: "card" });
      const words = el("div", undefined, { className: "words" });
      words.append(el("p", s.label, { className: "name" }),
                   el("p", "Open this address, or go to " + host + " and type your code.", { className: "how" }),
                   el("p", s.address, { className: "link" }),
                   el("p", s.code, { className: "code" }));
      card.append(words, qr.svg(s.address, "QR code of the sign-in address for " + s.label));
      page.append(card);
    }
    $("sheet").replaceChildren(page);
    $("sheet").hidden = false;
  }

  // Only the sheet is printed.
  function print() {
    document.documentElement.classList.add("printing-sheet");
    window.print();
  }
  window.addEventListener("afterprint", () => document.documentElement.classList.remove("printing-sheet"));

  load().catch((e) => say(e.message, true));
})();
