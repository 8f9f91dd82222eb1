// The report page: the figures, a squarified treemap of the reclaimable
// space by directory, the groups as a list drawn lazily, and the marks that
// are saved as a JSON report. Every text from the data reaches the page
// through textContent or text nodes, never as markup.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('report-data').textContent);
  const report = data.report;
  const groups = report.groups;
  // Directories whose whole trees are copies (dupfind --dirs): the first of
  // each group is the one the command line keeps.
  const directoryGroups = report.directories || [];
  const summary = report.summary;
  const separator = data.separator;
  const byId = (id) => document.getElementById(id);

  // ------------------------------------------------------------ texts
  function grouped(value) {
    return String(value).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }
  const units = ['KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];
  function sizeText(bytes) {
    if (bytes < 1024) return grouped(bytes) + (bytes === 1 ? ' byte' : ' bytes');
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return (value < 10 ? value.toFixed(2) : value < 100 ? value.toFixed(1) : value.toFixed(0)) + ' ' + units[unit];
  }
  function bytesText(bytes) {
    return grouped(bytes) + (bytes === 1 ? ' byte' : ' bytes');
  }
  function two(value) {
    return value < 10 ? '0' + value : String(value);
  }
  function timeText(seconds) {
    if (seconds === null || seconds === undefined) return 'time unknown';
    const t = new Date(seconds * 1000);
    return t.getFullYear() + '-' + two(t.getMonth() + 1) + '-' + two(t.getDate()) + ' ' +
        two(t.getHours()) + ':' + two(t.getMinutes()) + ':' + two(t.getSeconds());
  }

  // A path as pieces of plain text and escapes. The report writes each byte
  // that is not UTF-8 as a lone surrogate \udcXX; it is shown as that
  // escape, and so are line breaks and other control characters, so that
  // every path is shown exactly, on one line.
  const special = /[\u0000-\u001f\u007f\u2028\u2029\ud800-\udfff]/;
  function pathPieces(path) {
    if (!special.test(path)) return [[path, null]];
    const pieces = [];
    let plain = '';
    for (let i = 0; i < path.length; i++) {
      const c = path.charCodeAt(i);
      let escape = null;
      let meaning = null;
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < path.length && (path.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        plain += path.substr(i, 2);
        i += 1;
        continue;
      }
      if ((c & 0xf800) === 0xd800) {
        escape = '\\u' + c.toString(16);
        meaning = c >= 0xdc80 && c <= 0xdcff
          ? 'the byte 0x' + (c & 0xff).toString(16).toUpperCase() + ', not valid UTF-8'
          : 'a lone surrogate';
      } else if (c === 10) {
        escape = '\\n';
        meaning = 'a line feed';
      } else if (c === 13) {
        escape = '\\r';
        meaning = 'a carriage return';
      } else if (c === 9) {
        escape = '\\t';
        meaning = 'a tab';
      } else if (c < 0x20 || c === 0x7f || c === 0x2028 || c === 0x2029) {
        escape = '\\u' + ('000' + c.toString(16)).slice(-4);
        meaning = 'the control character U+' + ('000' + c.toString(16).toUpperCase()).slice(-4);
      }
      if (escape === null) {
        plain += path[i];
        continue;
      }
      if (plain) pieces.push([plain, null]);
      plain = '';
      pieces.push([escape, meaning]);
    }
    if (plain) pieces.push([plain, null]);
    return pieces;
  }
  function shownPath(path) {
    return pathPieces(path).map((piece) => piece[0]).join('');
  }
  function appendPath(element, path) {
    for (const [text, meaning] of pathPieces(path)) {
      if (meaning === null) {
        element.appendChild(document.createTextNode(text));
      } else {
        const escape = document.createElement('span');
        escape.className = 'esc';
        escape.textContent = text;
        escape.title = meaning;
        element.appendChild(escape);
      }
    }
    return element;
  }
  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  // ------------------------------------------------------------ the search
  // The DIRs searched, the rule and when: "Searched a/ and b/ by contents on ...".
  // A saved report's page (dupfind --from) names no DIR: a fleet's names
  // its machines, another says it is a report's.
  // A fleet's marks are acted on across its machines, or on one machine
  // for the groups whose kept file is there.
  function showActingHint() {
    if ((data.machines || []).length === 0) return;
    const hint = byId('acting-hint');
    hint.textContent = '';
    hint.append('then ', element('code', undefined, 'dupfind-fleet --from FILE --move-to DIR'),
                ' acts across the machines, or ', element('code', undefined, 'dupfind --from FILE --machine NAME --remove'),
                ' on one of them, on the marked files, keeping the ones kept here');
  }

  function showSearch() {
    const line = byId('search');
    const machines = data.machines || [];
    const directories = machines.length > 0 ? machines : data.directories || [];
    if (directories.length === 0) {
      line.appendChild(document.createTextNode('The groups of a saved report'));
    } else if (machines.length > 0) {
      line.appendChild(document.createTextNode(machines.length === 1 ? 'Searched the machine ' : 'Searched the machines '));
    } else {
      line.appendChild(document.createTextNode(directories.length === 1 ? 'Searched ' : 'Searched the directories '));
    }
    directories.forEach((directory, k) => {
      if (k > 0) line.appendChild(document.createTextNode(k === directories.length - 1 ? ' and ' : ', '));
      line.appendChild(appendPath(element('code', machines.length > 0 ? 'machine' : 'directory'), directory));
    });
    if (data.match) line.appendChild(document.createTextNode(data.match === 'content' ? ' by contents' : ' by name, size and checksum'));
    if (data.searched_at) {
      line.appendChild(document.createTextNode(directories.length === 0 ? ', written on ' : ' on '));
      const when = element('time', '', timeText(data.searched_at));
      when.dateTime = new Date(data.searched_at * 1000).toISOString();
      line.appendChild(when);
    }
    line.appendChild(document.createTextNode('.'));
  }

  // ------------------------------------------------------------ figures
  function showFigures() {
    const figures = byId('figures');
    const rows = [
      ['files', 'Files checked', grouped(summary.files), null],
      ['groups', 'Groups of duplicates', grouped(summary.groups), null],
      ['duplicates', 'Files in the groups', grouped(summary.duplicates), null],
      ['duplicate_bytes', 'Space they take', sizeText(summary.duplicate_bytes), bytesText(summary.duplicate_bytes)],
      ['reclaimable_bytes', 'Reclaimable', sizeText(summary.reclaimable_bytes), bytesText(summary.reclaimable_bytes)],
      ['skipped', 'Entries not searched', grouped(summary.skipped), null],
    ];
    if (data.match) rows.push(['match', 'Duplicates by', data.match === 'content' ? 'contents' : 'name, size and checksum', null]);
    if (report.directories) {
      rows.splice(5, 0, ['directory_copy_bytes', 'Copies of directories', sizeText(summary.directory_copy_bytes || 0),
                         grouped(summary.directory_copies || 0) + ((summary.directory_copies || 0) === 1 ? ' directory' : ' directories')]);
    }
    for (const [name, label, value, exact] of rows) {
      const box = element('div');
      box.dataset.figure = name;
      box.appendChild(element('dt', '', label));
      const shown = element('dd', '', value);
      if (exact && exact !== value) shown.appendChild(element('small', '', exact));
      box.appendChild(shown);
      figures.appendChild(box);
    }
  }

  // ------------------------------------------------------------ whole directories
  // The report's directory groups (--dirs): a line a group, its size and file
  // count, the kept directory first.
  // A tick box a directory marks it whole, as the files' do.
  function showDirectoryGroups() {
    if (directoryGroups.length === 0) return;
    byId('directory-groups').hidden = false;
    const list = byId('directory-list');
    directoryGroups.forEach((group, d) => {
      const item = element('li', 'directory-group');
      item.dataset.directoryGroup = String(d);
      item.appendChild(element('span', 'size', sizeText(group.size) + ', ' + grouped(group.files) +
                                                 (group.files === 1 ? ' file' : ' files')));
      group.paths.forEach((path, k) => {
        const row = element('label', 'directory-member');
        const tick = element('input');
        tick.type = 'checkbox';
        tick.dataset.directoryGroup = String(d);
        tick.dataset.member = String(k);
        row.appendChild(tick);
        row.appendChild(appendPath(element('code', k === 0 ? 'directory kept' : 'directory copy'), path));
        if (k === 0) row.appendChild(element('span', 'kept-tag', 'kept'));
        item.appendChild(row);
      });
      list.appendChild(item);
    });
  }

  // ------------------------------------------------------------ the keep rules
  // The report gives, for each rule of dupfind --keep, the member it keeps
  // (null when none could be kept as the report was written: the first then).
  let keepRule = 'first';
  function keptMember(g) {
    const keep = groups[g].keep;
    const kept = keep ? keep[keepRule] : null;
    return kept === null || kept === undefined ? 0 : kept;
  }

  // ------------------------------------------------------------ the tree of directories
  // Each copy but the kept file of its group adds its size to its directory
  // and to every directory above it.
  const allNodes = [];
  function makeNode(name, path, parent) {
    const node = { name: name, path: path, parent: parent, children: new Map(), bytes: 0, own: 0, whole: 0, copyOf: null };
    allNodes.push(node);
    return node;
  }
  const top = makeNode('', null, null);
  const directories = new Map();
  // A fleet's paths are NAME:PATH: each machine is a directory of the top,
  // its path "NAME:", and PATH's directories lie below it.
  const machines = data.machines || [];
  function machineNode(path) {
    let found = null;
    for (const name of machines) {
      if (path.startsWith(name + ':') && (found === null || name.length > found.length)) found = name;
    }
    if (found === null) return null;
    let node = top.children.get(found + ':');
    if (!node) {
      node = makeNode(found + ':', found + ':', top);
      node.machine = true;
      top.children.set(found + ':', node);
    }
    return node;
  }
  function directoryNode(path) {
    const machine = machineNode(path);
    const start = machine ? machine.path.length : 0;
    const end = path.lastIndexOf(separator);
    if (end < start) return machine || top;
    const directory = path.slice(0, end);
    let node = directories.get(directory);
    if (node) return node;
    node = machine || top;
    for (const name of directory.slice(start).split(separator)) {
      let child = node.children.get(name);
      if (!child) {
        child = makeNode(name, node === top ? name : node.machine ? node.path + name : node.path + separator + name, node);
        node.children.set(name, child);
      }
      node = child;
    }
    directories.set(directory, node);
    return node;
  }
  const reclaimable = new Float64Array(groups.length);
  for (let g = 0; g < groups.length; g++) reclaimable[g] = groups[g].size * (groups[g].paths.length - 1);
  function countCopies() {
    for (const node of allNodes) {
      node.bytes = 0;
      node.own = 0;
    }
    // A copy directory counts whole, as its own cell.
    for (const group of directoryGroups) {
      for (let m = 1; m < group.paths.length; m++) {
        const node = directoryNode(group.paths[m]);
        node.whole = group.size;
        node.copyOf = group.paths[0];
      }
    }
    for (const node of allNodes) {
      if (node.whole === 0) continue;
      for (let n = node; n; n = n.parent) n.bytes += node.whole;
    }
    for (let g = 0; g < groups.length; g++) {
      const size = groups[g].size;
      if (size === 0) continue;
      const kept = keptMember(g);
      const paths = groups[g].paths;
      for (let m = 0; m < paths.length; m++) {
        if (m === kept) continue;
        const node = directoryNode(paths[m]);
        node.own += size;
        for (let n = node; n; n = n.parent) n.bytes += size;
      }
    }
  }
  countCopies();
  // A directory whose copies are all below one directory is shown as one with it.
  function collapsed(node) {
    for (;;) {
      if (node.own !== 0 || node.whole !== 0 || node.machine) return node;
      let only = null;
      for (const child of node.children.values()) {
        if (child.bytes === 0) continue;
        if (only) return node;
        only = child;
      }
      if (!only) return node;
      node = only;
    }
  }
  function prefixOf(node) {
    return node === top ? null : node.machine ? node.path : node.path + separator;
  }
  function nameBelow(node, above) {
    if (above === top || above.path === null) return node.path === '' ? separator : node.path;
    if (above.machine) return node.path.slice(above.path.length) || separator;
    return node.path.slice(above.path.length + separator.length);
  }

  // ------------------------------------------------------------ squarified treemap
  // Bruls, Huizing and van Wijk: items in falling order are laid in rows
  // along the shorter side while that keeps the rectangles' worst aspect
  // ratio from growing. Areas are exact: nothing is rounded.
  function squarify(values, x, y, width, height) {
    const total = values.reduce((sum, value) => sum + value, 0);
    const rectangles = [];
    if (total <= 0 || width <= 0 || height <= 0) return rectangles;
    const scale = (width * height) / total;
    const areas = values.map((value) => value * scale);
    const worst = (sum, largest, smallest, side) =>
      Math.max((side * side * largest) / (sum * sum), (sum * sum) / (side * side * smallest));
    let i = 0;
    while (i < areas.length) {
      const side = Math.min(width, height);
      let end = i + 1;
      let sum = areas[i];
      let ratio = worst(sum, areas[i], areas[i], side);
      while (end < areas.length) {
        const next = worst(sum + areas[end], areas[i], areas[end], side);
        if (next > ratio) break;
        sum += areas[end];
        ratio = next;
        end += 1;
      }
      const last = end === areas.length;
      if (width >= height) {
        const rowWidth = last ? width : sum / height;
        let at = y;
        for (let k = i; k < end; k++) {
          const h = k === end - 1 ? y + height - at : areas[k] / rowWidth;
          rectangles.push({ x: x, y: at, width: rowWidth, height: h });
          at += h;
        }
        x += rowWidth;
        width -= rowWidth;
      } else {
        const rowHeight = last ? height : sum / width;
        let at = x;
        for (let k = i; k < end; k++) {
          const w = k === end - 1 ? x + width - at : areas[k] / rowHeight;
          rectangles.push({ x: at, y: y, width: w, height: rowHeight });
          at += w;
        }
        y += rowHeight;
        height -= rowHeight;
      }
      i = end;
    }
    return rectangles;
  }

  // ------------------------------------------------------------ the map
  const map = byId('map');
  const tooltip = byId('tooltip');
  const deepest = 4;        // levels drawn below the zoomed directory
  const labelHeight = 16;
  const cellNodes = [];     // by a cell's data-cell: {node, own}
  let root = collapsed(top);
  let zoomed = root;

  const mostCellsPerLevel = 150;  // the rest of a level is one cell
  const mostCells = 2500;         // below that many, no deeper level is drawn
  const dark = window.matchMedia('(prefers-color-scheme: dark)');
  function itemsOf(node) {
    let items = [];
    // A copy directory zoomed into is its one cell.
    if (node.whole > 0) return [{ node: node, own: false, others: 0, bytes: node.whole }];
    for (const child of node.children.values()) {
      if (child.bytes > 0) items.push({ node: collapsed(child), own: false, others: 0, bytes: child.bytes });
    }
    if (node.own > 0) items.push({ node: node, own: true, others: 0, bytes: node.own });
    items.sort((a, b) => b.bytes - a.bytes);
    if (items.length > mostCellsPerLevel) {
      const rest = items.slice(mostCellsPerLevel - 1);
      items = items.slice(0, mostCellsPerLevel - 1);
      items.push({ node: node, own: false, others: rest.length, bytes: rest.reduce((sum, item) => sum + item.bytes, 0) });
      items.sort((a, b) => b.bytes - a.bytes);
    }
    return items;
  }
  function itemName(item) {
    if (item.own) return 'files here';
    if (item.others) return grouped(item.others) + ' smaller directories';
    return null;
  }
  // A label is drawn only where it fits whole: the name and the size, else
  // the name alone, else none (the hover tells them). All are measured at
  // once, so that the map is laid out twice, not once a cell.
  let unlabelled = [];
  function labelCells() {
    const labels = unlabelled.map(([cell, item, node]) => {
      const label = element('div', 'label');
      const name = itemName(item);
      if (name) label.textContent = name;
      else appendPath(label, nameBelow(item.node, node));
      label.appendChild(element('b', '', sizeText(item.bytes)));
      cell.appendChild(label);
      return label;
    });
    unlabelled = [];
    const tooWide = (label) => label.scrollWidth > label.clientWidth;
    const withSize = labels.filter(tooWide);
    for (const label of withSize) label.lastChild.remove();
    for (const label of withSize.filter(tooWide)) label.remove();
  }
  function drawLevel(node, x, y, width, height, depth, parentCell, hue) {
    const items = itemsOf(node);
    const rectangles = squarify(items.map((item) => item.bytes), x, y, width, height);
    items.forEach((item, k) => {
      const r = rectangles[k];
      // Thousands of directories below a pixel each would cost time and show nothing.
      if (r.width < 1 || r.height < 1) return;
      const id = cellNodes.length;
      cellNodes.push(item);
      const itemHue = depth === 0 ? (k * 47) % 360 : hue;
      const whole = !item.own && !item.others && item.node.whole > 0;
      const cell = element('div', item.own ? 'cell own' : item.others ? 'cell others' : whole ? 'cell whole' : 'cell');
      if (whole && directoryMarked(item.node.path + separator)) cell.classList.add('marked');
      cell.dataset.cell = String(id);
      cell.dataset.parent = String(parentCell);
      cell.dataset.depth = String(depth);
      cell.dataset.bytes = String(item.bytes);
      cell.style.left = r.x + 'px';
      cell.style.top = r.y + 'px';
      cell.style.width = r.width + 'px';
      cell.style.height = r.height + 'px';
      cell.style.background = dark.matches
        ? 'hsl(' + itemHue + ', 38%, ' + Math.min(44, 26 + depth * 6) + '%)'
        : 'hsl(' + itemHue + ', 48%, ' + Math.min(88, 62 + depth * 8) + '%)';
      map.appendChild(cell);
      if (r.width > 12 && r.height > labelHeight) unlabelled.push([cell, item, node]);
      // A directory with sub-directories shows them inside it, beside a
      // cell for its own files; one without shows nothing inside.
      if (!item.own && !item.others && !whole && item.node.children.size > 0 && depth + 1 < deepest && cellNodes.length < mostCells &&
          r.width > 48 && r.height > labelHeight + 24) {
        drawLevel(item.node, r.x + 2, r.y + labelHeight, r.width - 4, r.height - labelHeight - 2, depth + 1, id, itemHue);
      }
    });
  }
  function drawMap() {
    map.textContent = '';
    cellNodes.length = 0;
    if (zoomed.bytes === 0) {
      map.appendChild(element('div', 'empty', groups.length === 0 ? 'No duplicates were found.' : 'No space to reclaim: every copy is empty.'));
      return;
    }
    drawLevel(zoomed, 0, 0, map.clientWidth, map.clientHeight, 0, -1, 0);
    labelCells();
  }
  function drawCrumbs() {
    const crumbs = byId('crumbs');
    crumbs.textContent = '';
    const chain = [];
    for (let node = zoomed; node && node !== root.parent; node = node.parent) {
      chain.unshift(node);
      if (node === root) break;
    }
    chain.forEach((node, k) => {
      if (k > 0) crumbs.appendChild(element('span', 'step', '\u203a'));
      const button = element('button');
      button.type = 'button';
      if (k === 0) button.textContent = 'All directories';
      else appendPath(button, nameBelow(node, chain[k - 1]));
      if (node === zoomed) button.setAttribute('aria-current', 'true');
      button.addEventListener('click', () => zoomTo(node));
      crumbs.appendChild(button);
    });
  }
  function zoomTo(node) {
    zoomed = node;
    drawMap();
    drawCrumbs();
    refreshList();
  }
  function showTooltip(event, item) {
    tooltip.textContent = '';
    const whole = !item.own && !item.others && item.node.whole > 0;
    if (item.own) tooltip.appendChild(document.createTextNode('Files directly in '));
    if (item.others) tooltip.appendChild(document.createTextNode(grouped(item.others) + ' smaller directories in '));
    if (whole) tooltip.appendChild(document.createTextNode('The whole directory '));
    if (item.node.machine && !item.own && !item.others) tooltip.appendChild(document.createTextNode('The machine '));
    appendPath(tooltip, whole ? item.node.path + separator : item.node.path === '' ? separator : item.node.path);
    if (whole) {
      tooltip.appendChild(document.createTextNode(', a copy of '));
      appendPath(tooltip, item.node.copyOf);
    }
    tooltip.appendChild(element('span', 'size', sizeText(item.bytes) + ' reclaimable (' + bytesText(item.bytes) + ')'));
    tooltip.hidden = false;
    const x = Math.min(event.clientX + 14, window.innerWidth - tooltip.offsetWidth - 8);
    const y = Math.min(event.clientY + 16, window.innerHeight - tooltip.offsetHeight - 8);
    tooltip.style.left = Math.max(0, x) + 'px';
    tooltip.style.top = Math.max(0, y) + 'px';
  }
  map.addEventListener('mousemove', (event) => {
    const cell = event.target.closest('.cell');
    if (!cell) {
      tooltip.hidden = true;
      return;
    }
    showTooltip(event, cellNodes[Number(cell.dataset.cell)]);
  });
  map.addEventListener('mouseleave', () => { tooltip.hidden = true; });
  map.addEventListener('click', (event) => {
    const cell = event.target.closest('.cell');
    if (!cell) return;
    const item = cellNodes[Number(cell.dataset.cell)];
    tooltip.hidden = true;
    zoomTo(item.node);
  });

  // ------------------------------------------------------------ marks
  const firstMember = new Uint32Array(groups.length + 1);
  for (let g = 0; g < groups.length; g++) firstMember[g + 1] = firstMember[g] + groups[g].paths.length;
  const marks = new Uint8Array(firstMember[groups.length]);
  const markedIn = new Uint32Array(groups.length);
  let markedFiles = 0;
  let markedBytes = 0;

  function setMark(g, m, marked) {
    const at = firstMember[g] + m;
    if (marks[at] === (marked ? 1 : 0)) return;
    marks[at] = marked ? 1 : 0;
    const change = marked ? 1 : -1;
    markedIn[g] += change;
    markedFiles += change;
    markedBytes += change * groups[g].size;
  }
  // False when the mark would leave the group without a file to keep.
  function mayMark(g) {
    return markedIn[g] + 1 < groups[g].paths.length;
  }
  // The copy directories' marks, as the files': a group keeps one directory.
  const firstDirectory = new Uint32Array(directoryGroups.length + 1);
  for (let d = 0; d < directoryGroups.length; d++) {
    firstDirectory[d + 1] = firstDirectory[d] + directoryGroups[d].paths.length;
  }
  const directoryMarks = new Uint8Array(firstDirectory[directoryGroups.length]);
  const markedInDirectoryGroup = new Uint32Array(directoryGroups.length);
  const directoryAt = new Map();  // a directory's path -> its place in directoryMarks
  directoryGroups.forEach((group, d) => group.paths.forEach((path, m) => directoryAt.set(path, firstDirectory[d] + m)));
  let markedDirectories = 0;
  let markedDirectoryBytes = 0;
  function setDirectoryMark(d, m, marked) {
    const at = firstDirectory[d] + m;
    if (directoryMarks[at] === (marked ? 1 : 0)) return;
    directoryMarks[at] = marked ? 1 : 0;
    const change = marked ? 1 : -1;
    markedInDirectoryGroup[d] += change;
    markedDirectories += change;
    markedDirectoryBytes += change * directoryGroups[d].size;
  }
  function mayMarkDirectory(d) {
    return markedInDirectoryGroup[d] + 1 < directoryGroups[d].paths.length;
  }
  function directoryMarked(path) {
    const at = directoryAt.get(path);
    return at !== undefined && directoryMarks[at] === 1;
  }
  function redrawDirectoryMarks() {
    byId('directory-list').querySelectorAll('input[type="checkbox"]').forEach((tick) => {
      tick.checked = directoryMarks[firstDirectory[Number(tick.dataset.directoryGroup)] + Number(tick.dataset.member)] === 1;
      tick.parentElement.classList.toggle('marked', tick.checked);
    });
    map.querySelectorAll('.cell.whole').forEach((cell) => {
      cell.classList.toggle('marked', directoryMarked(cellNodes[Number(cell.dataset.cell)].node.path + separator));
    });
  }
  function showMarks() {
    const bytes = sizeText(markedBytes + markedDirectoryBytes);
    if (markedDirectories === 0) {
      byId('marked').textContent = markedFiles === 0
        ? 'No file marked'
        : grouped(markedFiles) + (markedFiles === 1 ? ' file' : ' files') + ' marked, ' + bytes;
    } else {
      byId('marked').textContent = (markedFiles === 0 ? '' : grouped(markedFiles) + (markedFiles === 1 ? ' file and ' : ' files and ')) +
          grouped(markedDirectories) + (markedDirectories === 1 ? ' directory' : ' directories') + ' marked, ' + bytes;
    }
    byId('save').disabled = markedFiles + markedDirectories === 0;
  }
  function notice(text) {
    byId('notice').textContent = text;
  }

  // ------------------------------------------------------------ the list, drawn lazily
  // Every group's height follows from its member count, so the place of
  // any group is known without drawing it; only those in view are drawn.
  const headHeight = 28;
  const rowHeight = 24;
  const spacing = 8;
  const list = byId('list');
  const listSpace = byId('list-space');
  let view = new Uint32Array(0);
  let offsets = new Float64Array(1);
  const drawn = new Map();  // group -> element
  let searchTexts = null;

  function heightOf(g) {
    return headHeight + rowHeight * groups[g].paths.length + spacing;
  }
  function matchesFilter(g, needle) {
    if (!searchTexts) searchTexts = new Array(groups.length);
    let text = searchTexts[g];
    if (text === undefined) {
      text = groups[g].paths.map(shownPath).join('\n').toLowerCase();
      searchTexts[g] = text;
    }
    return text.includes(needle);
  }
  function isBelow(g, prefix) {
    for (const path of groups[g].paths) if (path.startsWith(prefix)) return true;
    return false;
  }
  const comparators = {
    reclaimable: (a, b) => reclaimable[a] - reclaimable[b],
    size: (a, b) => groups[a].size - groups[b].size,
    count: (a, b) => groups[a].paths.length - groups[b].paths.length,
    path: (a, b) => (groups[a].paths[0] < groups[b].paths[0] ? -1 : groups[a].paths[0] > groups[b].paths[0] ? 1 : 0),
  };
  function refreshList() {
    const needle = byId('filter').value.trim().toLowerCase();
    const prefix = prefixOf(zoomed === root ? top : zoomed);
    const chosen = [];
    for (let g = 0; g < groups.length; g++) {
      if (prefix !== null && !isBelow(g, prefix)) continue;
      if (needle && !matchesFilter(g, needle)) continue;
      chosen.push(g);
    }
    const compare = comparators[byId('sort').value];
    const descending = byId('order').dataset.descending === 'true';
    // Ties stay in the results' order.
    chosen.sort(descending ? (a, b) => compare(b, a) || a - b : (a, b) => compare(a, b) || a - b);
    view = Uint32Array.from(chosen);
    offsets = new Float64Array(view.length + 1);
    for (let k = 0; k < view.length; k++) offsets[k + 1] = offsets[k] + heightOf(view[k]);
    listSpace.style.height = offsets[view.length] + 'px';
    const showing = view.length === groups.length ? grouped(groups.length) : grouped(view.length) + ' of ' + grouped(groups.length);
    byId('shown').textContent = showing + (groups.length === 1 ? ' group' : ' groups');
    for (const shown of drawn.values()) shown.remove();
    drawn.clear();
    list.scrollTop = 0;
    const nothing = listSpace.querySelector('.nothing');
    if (nothing) nothing.remove();
    if (view.length === 0) {
      listSpace.appendChild(element('div', 'nothing', groups.length === 0 ? 'No duplicates were found.' : 'No group matches.'));
    }
    drawList();
  }
  // The first k with offsets[k + 1] > y.
  function groupAt(y) {
    let low = 0;
    let high = view.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (offsets[middle + 1] > y) high = middle;
      else low = middle + 1;
    }
    return low;
  }
  function makeGroup(g, top) {
    const group = groups[g];
    const box = element('div', 'group');
    box.dataset.group = String(g);
    box.style.top = top + 'px';
    box.style.height = heightOf(g) + 'px';
    const head = element('div', 'head');
    head.appendChild(element('span', 'number', '#' + grouped(g + 1)));
    head.appendChild(element('span', 'reclaim', sizeText(reclaimable[g]) + ' reclaimable'));
    head.appendChild(document.createTextNode(' \u00b7 ' + grouped(group.paths.length) + ' files of ' + sizeText(group.size)));
    if (group.size >= 1024) head.appendChild(element('span', 'exact', ' (' + bytesText(group.size) + ')'));
    box.appendChild(head);
    const times = data.mtimes[g] || [];
    group.paths.forEach((path, m) => {
      const row = element('label', 'member');
      const tick = element('input');
      tick.type = 'checkbox';
      tick.dataset.group = String(g);
      tick.dataset.member = String(m);
      tick.checked = marks[firstMember[g] + m] === 1;
      if (tick.checked) row.classList.add('marked');
      row.appendChild(tick);
      // Cut in the middle: the directories above the file's own give way
      // first, then that one, the name last.
      const shown = element('span', 'path');
      const end = path.lastIndexOf(separator) + 1;
      const parent = end > 1 ? path.lastIndexOf(separator, end - 2) + 1 : 0;
      shown.appendChild(appendPath(element('span', 'dir'), path.slice(0, parent)));
      shown.appendChild(appendPath(element('span', 'parent'), path.slice(parent, end)));
      shown.appendChild(appendPath(element('span', 'name'), path.slice(end)));
      row.title = shownPath(path) + ' \u00b7 ' + timeText(times[m]);
      row.appendChild(shown);
      if (m === keptMember(g)) {
        row.classList.add('kept');
        row.appendChild(element('span', 'kept-tag', 'kept'));
      }
      const time = element('time', '', timeText(times[m]));
      if (times[m] !== null && times[m] !== undefined) time.dateTime = new Date(times[m] * 1000).toISOString();
      row.appendChild(time);
      box.appendChild(row);
    });
    return box;
  }
  function drawList() {
    const margin = 600;
    const from = groupAt(Math.max(0, list.scrollTop - margin));
    const to = groupAt(list.scrollTop + list.clientHeight + margin);
    const wanted = new Set();
    for (let k = from; k <= to && k < view.length; k++) wanted.add(view[k]);
    for (const [g, shown] of drawn) {
      if (!wanted.has(g)) {
        shown.remove();
        drawn.delete(g);
      }
    }
    const added = [];
    for (let k = from; k <= to && k < view.length; k++) {
      const g = view[k];
      if (drawn.has(g)) continue;
      const box = makeGroup(g, offsets[k]);
      drawn.set(g, box);
      listSpace.appendChild(box);
      added.push(box);
    }
    fitPaths(added);
  }
  // A path too long for its row cuts the directories above the file's own;
  // when they are cut to their least and that is not enough, that one too,
  // and the name last. Every path of the boxes is measured at once.
  function fitPaths(boxes) {
    let paths = [];
    for (const box of boxes) paths.push(...box.querySelectorAll('.path'));
    for (let k = 1; k <= 2 && paths.length > 0; k++) {
      paths = paths.filter((path) => path.scrollWidth > path.clientWidth);
      for (const path of paths) {
        path.children[k - 1].classList.add('least');
        path.children[k].classList.add('gives');
      }
    }
  }
  let drawPending = false;
  list.addEventListener('scroll', () => {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => {
      drawPending = false;
      drawList();
    });
  });
  function redrawMarks(g) {
    const box = drawn.get(g);
    if (!box) return;
    box.querySelectorAll('input[type="checkbox"]').forEach((tick) => {
      tick.checked = marks[firstMember[g] + Number(tick.dataset.member)] === 1;
      tick.parentElement.classList.toggle('marked', tick.checked);
    });
  }
  list.addEventListener('change', (event) => {
    const tick = event.target;
    if (!(tick instanceof HTMLInputElement) || tick.type !== 'checkbox') return;
    const g = Number(tick.dataset.group);
    const m = Number(tick.dataset.member);
    const box = drawn.get(g);
    if (tick.checked && !mayMark(g)) {
      tick.checked = false;
      notice('Not marked: this is the last unmarked file of its group, and each group keeps one file.');
      if (box) box.classList.add('refused');
      return;
    }
    notice('');
    if (box) box.classList.remove('refused');
    setMark(g, m, tick.checked);
    tick.parentElement.classList.toggle('marked', tick.checked);
    showMarks();
  });

  byId('directory-list').addEventListener('change', (event) => {
    const tick = event.target;
    if (!(tick instanceof HTMLInputElement) || tick.type !== 'checkbox') return;
    const d = Number(tick.dataset.directoryGroup);
    const item = tick.closest('.directory-group');
    if (tick.checked && !mayMarkDirectory(d)) {
      tick.checked = false;
      notice('Not marked: this is the last unmarked directory of its group, and each group keeps one directory.');
      item.classList.add('refused');
      return;
    }
    notice('');
    item.classList.remove('refused');
    setDirectoryMark(d, Number(tick.dataset.member), tick.checked);
    redrawDirectoryMarks();
    showMarks();
  });

  let filterTimer = 0;
  byId('filter').addEventListener('input', () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(refreshList, 150);
  });
  byId('sort').addEventListener('change', refreshList);
  byId('order').addEventListener('click', () => {
    const order = byId('order');
    const descending = order.dataset.descending !== 'true';
    order.dataset.descending = String(descending);
    order.textContent = descending ? 'largest first' : 'smallest first';
    refreshList();
  });
  byId('keep').addEventListener('change', () => {
    keepRule = byId('keep').value;
    const wasRoot = zoomed === root;
    countCopies();
    root = collapsed(top);
    // A directory zoomed into stays while it holds copies and lies below the map's top.
    let below = false;
    for (let n = zoomed.parent; n; n = n.parent) below = below || n === root;
    if (wasRoot || !below) {
      zoomed = root;
    } else {
      while (zoomed !== root && zoomed.bytes === 0) zoomed = zoomed.parent;
    }
    drawMap();
    drawCrumbs();
    for (const [g, box] of drawn) {
      const fresh = makeGroup(g, parseFloat(box.style.top));
      box.replaceWith(fresh);
      drawn.set(g, fresh);
    }
    fitPaths([...drawn.values()]);
  });
  byId('mark-shown').addEventListener('click', () => {
    for (const g of view) {
      const kept = keptMember(g);
      for (let m = 0; m < groups[g].paths.length; m++) setMark(g, m, m !== kept);
      redrawMarks(g);
    }
    // And the copy directories, of the directory groups the zoom and the filter would show.
    const needle = byId('filter').value.trim().toLowerCase();
    const prefix = prefixOf(zoomed === root ? top : zoomed);
    directoryGroups.forEach((group, d) => {
      if (prefix !== null && !group.paths.some((path) => path.startsWith(prefix))) return;
      if (needle && !group.paths.some((path) => shownPath(path).toLowerCase().includes(needle))) return;
      for (let m = 0; m < group.paths.length; m++) setDirectoryMark(d, m, m !== 0);
    });
    redrawDirectoryMarks();
    notice('');
    showMarks();
  });
  // Every copy below a directory, but never a group's last unmarked file:
  // of a group wholly below it, the file the chosen rule keeps stays.
  function markBelow(prefix) {
    let newly = 0;
    let spared = 0;
    for (let g = 0; g < groups.length; g++) {
      const paths = groups[g].paths;
      const kept = keptMember(g);
      const order = [];
      for (let m = 0; m < paths.length; m++) if (m !== kept) order.push(m);
      order.push(kept);
      let touched = false;
      for (const m of order) {
        if (!paths[m].startsWith(prefix) || marks[firstMember[g] + m] === 1) continue;
        if (!mayMark(g)) {
          spared += 1;
          break;
        }
        setMark(g, m, true);
        newly += 1;
        touched = true;
      }
      if (touched) redrawMarks(g);
    }
    // Every copy directory below it as a whole, the kept one last.
    directoryGroups.forEach((group, d) => {
      const order = [];
      for (let m = 1; m < group.paths.length; m++) order.push(m);
      order.push(0);
      for (const m of order) {
        if (!group.paths[m].startsWith(prefix) || directoryMarks[firstDirectory[d] + m] === 1) continue;
        if (!mayMarkDirectory(d)) {
          spared += 1;
          break;
        }
        setDirectoryMark(d, m, true);
        newly += 1;
      }
    });
    redrawDirectoryMarks();
    showMarks();
    notice(spared === 0 ? '' : grouped(spared) + (spared === 1 ? ' group lies' : ' groups lie') +
        ' wholly below it: one file of each stays unmarked.');
    return newly;
  }
  byId('mark-zoomed').addEventListener('click', () => {
    const prefix = prefixOf(zoomed === root ? top : zoomed);
    markBelow(prefix === null ? '' : prefix);
  });
  byId('below-form').addEventListener('submit', (event) => {
    event.preventDefault();
    let prefix = byId('below-path').value;
    if (!prefix) return;
    if (!prefix.endsWith(separator) && !prefix.endsWith('/')) prefix += separator;
    markBelow(prefix);
  });
  byId('clear-marks').addEventListener('click', () => {
    for (let g = 0; g < groups.length; g++) {
      if (markedIn[g] === 0) continue;
      for (let m = 0; m < groups[g].paths.length; m++) setMark(g, m, false);
      redrawMarks(g);
    }
    directoryGroups.forEach((group, d) => group.paths.forEach((_, m) => setDirectoryMark(d, m, false)));
    redrawDirectoryMarks();
    notice('');
    showMarks();
  });

  // ------------------------------------------------------------ saving
  // The marked groups in the layout of dupfind --format json: each group in
  // the results' order with the file the chosen rule keeps (the first
  // unmarked one when that is marked) and then its marked files, so that
  // dupfind --from keeps that file; the summary's figures are those of these
  // groups. A saved group tells no keep rule's member: only its order counts.
  function jsonString(text) {
    let out = '"';
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        out += text.substr(i, 2);
        i += 1;
      } else if ((c & 0xf800) === 0xd800) {
        out += '\\u' + c.toString(16);
      } else if (c === 0x22 || c === 0x5c) {
        out += '\\' + text[i];
      } else if (c === 10) {
        out += '\\n';
      } else if (c === 13) {
        out += '\\r';
      } else if (c === 9) {
        out += '\\t';
      } else if (c < 0x20) {
        out += '\\u' + ('000' + c.toString(16)).slice(-4);
      } else {
        out += text[i];
      }
    }
    return out + '"';
  }
  function savedReport() {
    const lines = [];
    let duplicates = 0;
    let duplicateBytes = 0;
    let reclaimableBytes = 0;
    for (let g = 0; g < groups.length; g++) {
      if (markedIn[g] === 0) continue;
      const group = groups[g];
      const kept = [];
      const acted = [];
      const ruleKept = keptMember(g);
      if (marks[firstMember[g] + ruleKept] === 0) kept.push(group.paths[ruleKept]);
      for (let m = 0; m < group.paths.length; m++) {
        if (marks[firstMember[g] + m] === 1) acted.push(group.paths[m]);
        else if (kept.length === 0) kept.push(group.paths[m]);
      }
      const paths = kept.concat(acted);
      // The files' identities, where the report gave them (a page of a saved
      // report): dupfind --from checks each path against them.
      const seen = group.files ? paths.filter((path) => group.files[path]) : [];
      const files = seen.length === 0 ? ''
        : ',"files":{' + seen.map((path) => jsonString(path) + ':' + JSON.stringify(group.files[path])).join(',') + '}';
      lines.push('{"size":' + group.size + ',"paths":[' + paths.map(jsonString).join(',') + ']' + files + '}');
      duplicates += paths.length;
      duplicateBytes += group.size * paths.length;
      reclaimableBytes += group.size * (paths.length - 1);
    }
    // The marked copy directories, as the JSON layout writes a report of --dirs.
    const directoryLines = [];
    let directoryCopies = 0;
    let directoryCopyBytes = 0;
    directoryGroups.forEach((group, d) => {
      if (markedInDirectoryGroup[d] === 0) return;
      const kept = [];
      const acted = [];
      group.paths.forEach((path, m) => {
        if (directoryMarks[firstDirectory[d] + m] === 1) acted.push(path);
        else if (kept.length === 0) kept.push(path);
      });
      directoryLines.push('{"size":' + group.size + ',"files":' + group.files + ',"paths":[' +
                          kept.concat(acted).map(jsonString).join(',') + ']}');
      directoryCopies += acted.length;
      directoryCopyBytes += group.size * acted.length;
    });
    const figures = Object.assign({}, summary, {
      duplicates: duplicates,
      duplicate_bytes: duplicateBytes,
      reclaimable_bytes: reclaimableBytes,
      groups: lines.length,
    });
    const listed = (items) => items.map((line, k) => (k === 0 ? '\n' : ',\n') + line).join('') + (items.length ? '\n' : '');
    let directoriesText = '';
    if (report.directories) {
      Object.assign(figures, {
        directory_groups: directoryLines.length,
        directory_copies: directoryCopies,
        directory_copy_bytes: directoryCopyBytes,
      });
      directoriesText = '],"directories":[' + listed(directoryLines);
    }
    const summaryText = '{' + Object.keys(figures).map((key) => jsonString(key) + ':' + JSON.stringify(figures[key])).join(',') + '}';
    return '{"groups":[' + listed(lines) + directoriesText + '],"summary":' + summaryText + '}\n';
  }
  byId('save').addEventListener('click', () => {
    if (markedFiles + markedDirectories === 0) return;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([savedReport()], { type: 'application/json' }));
    link.download = 'dupfind-marked.json';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    notice('');
  });

  // ------------------------------------------------------------ start
  showSearch();
  showActingHint();
  showFigures();
  showDirectoryGroups();
  // The footer floats over the page's end: the page keeps room for all of it.
  const footer = byId('actions');
  const makeRoom = () => { document.body.style.paddingBottom = footer.offsetHeight + 16 + 'px'; };
  makeRoom();
  if (window.ResizeObserver) new ResizeObserver(makeRoom).observe(footer);
  dark.addEventListener('change', drawMap);
  drawMap();
  drawCrumbs();
  refreshList();
  showMarks();
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      drawMap();
      for (const box of drawn.values()) {
        for (const part of box.querySelectorAll('.gives, .least')) part.classList.remove('gives', 'least');
      }
      fitPaths([...drawn.values()]);
      drawList();
    }, 100);
  });
  // When the page could first be used, for whoever measures it.
  document.documentElement.dataset.readyAfter = String(Math.round(performance.now()));
})();
