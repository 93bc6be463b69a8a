// The cohort page: the table read back, escaped, and written as one HTML file.
#include "qc/page.h"

#include "common/mendError.h"
#include "common/tsvTable.h"
#include "qc/montage.h"

#include <cstdio>
#include <sstream>

namespace mend
{

// Turns a tab-separated table of subjects into one self-contained HTML page for judging pictures.
// The table text is first read into pageRows, with a MendError for an empty table, a repeated or
// missing column, or a row of the wrong length. pageHtml relies on those checks: it indexes each
// row by the header's columns without testing again. Cell text passes through htmlEscaped, and
// picture and plot paths through pathAsUrl, before they enter the markup. The embedded style and
// script find their elements by the ids, classes and data attributes that pageHtml writes, so
// these names must change together.
pageRows
parsePageTable(const std::string & text, const std::string & fileName)
{
  // Any cell may start with '#' (a subject's name): no comment lines here.
  tsvRules rules;
  rules.commentLines = false;
  const tsvTable lines = parseTsvTable(text, rules);
  if (!lines.hasHeader)
  {
    throw MendError("table '" + fileName + "' is empty: a header with 'subject' and 'picture' is needed");
  }
  // Starts each message that concerns one line; the number is the one the parser stored with the
  // header or row, not an index into the rows.
  const auto place = [&](int line) { return "table '" + fileName + "' line " + std::to_string(line) + ": "; };
  pageRows table;
  const std::vector<std::string> & cells = lines.header.cells;
  // Separate flags are needed because 0 is a valid column index, so subjectColumn and
  // pictureColumn alone could not tell "first column" from "not found".
  bool subject = false;
  bool picture = false;
  for (std::size_t c = 0; c < cells.size(); ++c)
  {
    // Each name is compared with those before it. A header of subject, picture, subject throws at
    // c = 2 against earlier = 0; without this check the later column would silently replace the
    // first as subjectColumn. Names also have to be unique because the page's sort keys are the
    // column names.
    for (std::size_t earlier = 0; earlier < c; ++earlier)
    {
      if (cells[earlier] == cells[c])
      {
        throw MendError(place(lines.header.line) + "the column '" + cells[c] + "' is named twice");
      }
    }
    if (cells[c] == "subject")
    {
      subject = true;
      table.subjectColumn = c;
    }
    if (cells[c] == "picture")
    {
      picture = true;
      table.pictureColumn = c;
    }
  }
  if (!subject || !picture)
  {
    throw MendError(place(lines.header.line) + "the header needs the columns 'subject' and 'picture'");
  }
  table.columns = cells;
  for (const tsvRow & row : lines.rows)
  {
    // Short and long rows are both refused rather than padded or cut. This keeps the invariant
    // that row[c] exists for every column c, including the subject and picture columns.
    if (row.cells.size() != table.columns.size())
    {
      throw MendError(place(row.line) + std::to_string(row.cells.size()) + " cells but the header has " +
                      std::to_string(table.columns.size()) + " columns");
    }
    table.rows.push_back(row.cells);
  }
  return table;
}

// Replaces the five characters that have a meaning in HTML by entities, so the result fits both
// between tags and inside a quoted attribute. It goes through the input once and never reads its
// own output, so the ampersand of an inserted entity is not escaped again; calling it twice on the
// same text would do that. Other bytes, such as those of UTF-8, are copied unchanged.
std::string
htmlEscaped(const std::string & text)
{
  std::string escaped;
  // Only a lower bound: each replaced character grows to four to six, and the string then
  // reallocates as needed.
  escaped.reserve(text.size());
  for (char c : text)
  {
    switch (c)
    {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Percent-encodes byte by byte, keeping letters, digits, "-", ".", "_", "~" and "/". A space
// becomes %20, and a two-byte UTF-8 letter becomes two codes. The slash stays so that folders
// still separate. A percent sign becomes %25, so the input must be a plain path, not one already
// encoded; a colon is encoded too, so a full address with a scheme does not survive as one.
std::string
pathAsUrl(const std::string & path)
{
  std::string url;
  for (char c : path)
  {
    // Where char is signed, bytes from 0x80 up are negative; widened directly to unsigned, 0xC3
    // would print as FFFFFFC3 instead of C3.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/')
    {
      url += c;
      continue;
    }
    // Room for exactly the percent sign, two hexadecimal digits and the terminating zero; a byte
    // never needs more than two digits.
    char code[4];
    std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned>(u));
    url += code;
  }
  return url;
}

namespace
{

// A raw string, so the backslashes of the arrow characters reach the browser as CSS escapes. The
// asc and desc classes are set by the script's sortBy, and data-decision by its refresh; neither
// is in the markup that pageHtml writes.
const char * const pageStyle = R"(body{font-family:sans-serif;margin:1em;background:#fafafa;color:#222}
table{border-collapse:collapse}
th,td{border:1px solid #ccc;padding:2px 6px;text-align:right}
td.text,th.text{text-align:left}
th[data-key]{cursor:pointer;background:#eee}
th.asc::after{content:" \25B2"}
th.desc::after{content:" \25BC"}
img.thumb{height:96px;display:block}
img.plot{width:360px;margin:0 .5em .5em 0}
td.qc{white-space:nowrap}
td.qc input.note{width:12em}
tr[data-decision="pass"] td.qc{background:#dfd}
tr[data-decision="fail"] td.qc{background:#fdd}
.swatch{display:inline-block;width:1em;height:1em;vertical-align:middle;border:1px solid #888;margin-right:.3em}
dl.legend dt{font-weight:bold;margin-top:.3em}
dl.legend dd{margin-left:1.5em}
a.button{display:inline-block;padding:2px 8px;border:1px solid #888;border-radius:3px;background:#eee;color:#222;text-decoration:none}
pre#decisions-tsv{background:#fff;border:1px solid #ccc;padding:4px}
)";

// Sorting reads each cell's data-value, never the page's input as code; the
// decisions are read from the controls and the rows' data-subject, and
// written as text. The fragment #click=NAME,NAME,... clicks those headers in
// turn once the page has loaded (a hook for tests and for links to a sorted
// view); decide=SUBJECT:pass,SUBJECT:fail clicks those choices, note=SUBJECT:TEXT
// types a note and load=TEXT reads a decisions table, each part after an '&'.
const char * const pageScript = R"(
(function () {
  var table = document.getElementById('subjects');
  var body = table.tBodies[0];
  var current = null;
  var ascending = true;
  function valueOf(row, index) { return row.cells[index].getAttribute('data-value'); }
  function numberOf(v) { return v === 'inf' ? Infinity : (v === '-inf' ? -Infinity : Number(v)); }
  function blank(v, isNumber) { return v === '' || (isNumber && v === 'nan'); }
  function numeric(index) {
    for (var i = 0; i < body.rows.length; i++) {
      var v = valueOf(body.rows[i], index);
      if (!blank(v, true) && isNaN(numberOf(v))) { return false; }
    }
    return true;
  }
  function sortBy(header) {
    var key = header.getAttribute('data-key');
    var index = header.cellIndex;
    ascending = key === current ? !ascending : true;
    current = key;
    var isNumber = numeric(index);
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = valueOf(a, index);
      var y = valueOf(b, index);
      var order = Number(a.getAttribute('data-order')) - Number(b.getAttribute('data-order'));
      if (blank(x, isNumber) || blank(y, isNumber)) {
        return blank(x, isNumber) === blank(y, isNumber) ? order : (blank(x, isNumber) ? 1 : -1);
      }
      var c = isNumber ? numberOf(x) - numberOf(y) : (x < y ? -1 : (x > y ? 1 : 0));
      if (isNaN(c)) { c = 0; }
      if (!ascending) { c = -c; }
      return c !== 0 ? c : order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
    var headers = table.querySelectorAll('th[data-key]');
    for (var i = 0; i < headers.length; i++) { headers[i].classList.remove('asc', 'desc'); }
    header.classList.add(ascending ? 'asc' : 'desc');
    table.setAttribute('data-sorted', key + (ascending ? ' ascending' : ' descending'));
  }
  var headers = table.querySelectorAll('th[data-key]');
  for (var i = 0; i < headers.length; i++) {
    headers[i].addEventListener('click', function (event) { sortBy(event.currentTarget); });
  }

  // The decisions, in the table's own order whatever the sorting.
  var inOrder = Array.prototype.slice.call(body.rows);
  inOrder.forEach(function (row, i) { row.setAttribute('data-order', i); });
  var preview = document.getElementById('decisions-tsv');
  var save = document.getElementById('save-decisions');
  var decisionsStatus = document.getElementById('decisions-status');
  function decisionOf(row) {
    var chosen = row.querySelector('td.qc input[type=radio]:checked');
    return chosen ? chosen.value : '';
  }
  function noteOf(row) { return row.querySelector('td.qc input.note').value.replace(/[\t\r\n]+/g, ' '); }
  function decisionsTsv() {
    var lines = ['subject\tdecision\tnote'];
    inOrder.forEach(function (row) {
      lines.push(row.getAttribute('data-subject') + '\t' + decisionOf(row) + '\t' + noteOf(row));
    });
    return lines.join('\n') + '\n';
  }
  function refresh() {
    var decided = 0;
    inOrder.forEach(function (row) {
      var decision = decisionOf(row);
      row.setAttribute('data-decision', decision);
      row.querySelector('td.qc').setAttribute('data-value', decision);
      if (decision !== '') { decided++; }
    });
    var tsv = decisionsTsv();
    preview.textContent = tsv;
    save.setAttribute('href', 'data:text/tab-separated-values;charset=utf-8,' + encodeURIComponent(tsv));
    save.setAttribute('data-decided', decided);
    return tsv;
  }
  function rowOf(subject) {
    for (var i = 0; i < inOrder.length; i++) {
      if (inOrder[i].getAttribute('data-subject') === subject) { return inOrder[i]; }
    }
    return null;
  }
  function choose(row, decision) {
    var choices = row.querySelectorAll('td.qc input[type=radio]');
    for (var i = 0; i < choices.length; i++) { choices[i].checked = choices[i].value === decision; }
  }
  // A saved table back: its header names subject and decision (note if it
  // has one); rows of other subjects and unknown decisions are counted, not used.
  function loadDecisions(text) {
    var lines = text.replace(/^\uFEFF/, '').split(/\r?\n/).filter(function (line) { return line.trim() !== ''; });
    var header = lines.length > 0 ? lines[0].split('\t') : [];
    var s = header.indexOf('subject');
    var d = header.indexOf('decision');
    var n = header.indexOf('note');
    if (s < 0 || d < 0) {
      decisionsStatus.textContent = 'not a decisions table: its header needs the columns subject and decision';
      return;
    }
    var loaded = 0;
    var elsewhere = 0;
    var unknown = 0;
    lines.slice(1).forEach(function (line) {
      var cells = line.split('\t');
      var row = rowOf(cells[s] === undefined ? '' : cells[s]);
      var decision = cells[d] === undefined ? '' : cells[d];
      if (row === null) { elsewhere++; return; }
      if (decision !== '' && decision !== 'pass' && decision !== 'fail') { unknown++; return; }
      choose(row, decision);
      if (n >= 0) { row.querySelector('td.qc input.note').value = cells[n] === undefined ? '' : cells[n]; }
      loaded++;
    });
    decisionsStatus.textContent = 'read ' + loaded + (loaded === 1 ? ' subject' : ' subjects') +
      (elsewhere > 0 ? '; ' + elsewhere + ' not on this page' : '') +
      (unknown > 0 ? '; ' + unknown + ' with a decision other than pass or fail, left out' : '');
    refresh();
  }
  body.addEventListener('change', refresh);
  body.addEventListener('input', refresh);
  document.getElementById('load-decisions').addEventListener('change', function (event) {
    var file = event.target.files[0];
    if (!file) { return; }
    var reader = new FileReader();
    reader.onload = function () { loadDecisions(String(reader.result)); };
    reader.readAsText(file);
  });
  window.qcDecisionsTsv = decisionsTsv;
  window.qcLoadDecisions = loadDecisions;
  refresh();

  function splitLast(text) {
    var at = text.lastIndexOf(':');
    return at < 0 ? [text, ''] : [text.substring(0, at), text.substring(at + 1)];
  }
  var hooks = {
    click: function (value) {
      value.split(',').forEach(function (key) {
        for (var j = 0; j < headers.length; j++) {
          if (headers[j].getAttribute('data-key') === key) { headers[j].click(); }
        }
      });
    },
    decide: function (value) {
      value.split(',').forEach(function (item) {
        var parts = splitLast(item);
        var row = rowOf(parts[0]);
        var choice = row && row.querySelector('td.qc input[type=radio][value="' + (parts[1] === 'fail' ? 'fail' : (parts[1] === 'pass' ? 'pass' : '')) + '"]');
        if (choice) { choice.click(); }
      });
    },
    note: function (value) {
      var parts = splitLast(value);
      var row = rowOf(parts[0]);
      if (row) {
        var note = row.querySelector('td.qc input.note');
        note.value = parts[1];
        note.dispatchEvent(new Event('input', { bubbles: true }));
      }
    },
    load: function (value) { loadDecisions(value); }
  };
  window.addEventListener('load', function () {
    var images = document.querySelectorAll('img.thumb');
    var loaded = 0;
    for (var i = 0; i < images.length; i++) {
      if (images[i].complete && images[i].naturalWidth > 0) { loaded++; }
    }
    var status = document.getElementById('status');
    status.setAttribute('data-images', images.length);
    status.setAttribute('data-loaded', loaded);
    status.setAttribute('data-failed', images.length - loaded);
    status.textContent = loaded + ' of ' + images.length + ' pictures loaded';
    var plots = document.querySelectorAll('img.plot');
    var plotsLoaded = 0;
    for (var p = 0; p < plots.length; p++) {
      if (plots[p].complete && plots[p].naturalWidth > 0) { plotsLoaded++; }
    }
    status.setAttribute('data-plots', plots.length);
    status.setAttribute('data-plots-loaded', plotsLoaded);
    if (plots.length > 0) { status.textContent += ', ' + plotsLoaded + ' of ' + plots.length + ' plots'; }
    var hash = (window.location.hash || '').substring(1);
    hash.split('&').forEach(function (part) {
      var at = part.indexOf('=');
      if (at < 0) { return; }
      var value = part.substring(at + 1);
      try { value = decodeURIComponent(value); } catch (error) { /* keep it as typed */ }
      var hook = hooks[part.substring(0, at)];
      if (hook && Object.prototype.hasOwnProperty.call(hooks, part.substring(0, at))) { hook(value); }
    });
    status.setAttribute('data-ready', 'yes');
  });
})();
)";

// Looks only at which characters occur and does not parse the cell. The answer decides a column's
// alignment and nothing else: the script makes its own test before it sorts by number.
bool
isNumberCell(const std::string & cell)
{
  // Gaps and the special values count as numbers, so a column such as 0.91, empty, inf stays
  // right-aligned.
  if (cell.empty() || cell == "inf" || cell == "-inf" || cell == "nan")
  {
    return true;
  }
  return cell.find_first_not_of("0123456789.-+eE") == std::string::npos;
}

// The channels go through std::to_string, which writes them as numbers; a uint8_t sent to a stream
// would come out as a single character. The host colour gives rgb(255,200,0).
std::string
rgbText(const std::array<std::uint8_t, 3> & colour)
{
  return "rgb(" + std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," + std::to_string(colour[2]) + ")";
}

// The picture's colours, as its legend names them.
std::string
pictureLegend()
{
  // The swatches take their colours from the qcColour constants, but the colour words in the
  // meanings are plain text: a changed constant needs its word changed here by hand. The texts are
  // inserted without escaping, so they must already be valid HTML.
  const struct
  {
    std::array<std::uint8_t, 3> colour;
    const char * word;
    const char * meaning;
  } entries[] = {
    { qcColour::host, "host", "yellow line: the outline of the host segmentation (before correction)" },
    { qcColour::corrected, "corrected", "cyan line: the outline of the corrected segmentation" },
    { qcColour::gained, "gained", "green, over the image: voxels the correction added to the label" },
    { qcColour::lost, "lost", "red, over the image: voxels the correction took away from the label" },
    { qcColour::manual, "manual", "magenta line: the outline of the manual segmentation, where there is one" },
  };
  // The id is the target of the link at the top of the page. The widths of 1 to 4 pixels restate
  // the limits documented for outlineWidth and have to follow them.
  std::string html =
    "<h2 id=\"legend\">The pictures</h2>\n<p>One row per label, through the label&#39;s centre: axial, coronal "
    "and sagittal views (the patient&#39;s right on the left), the image in grey. The caption "
    "above a row names its label. Outlines lie on the inner edge of the label, 1 pixel wide, "
    "up to 4 where a pixel spans several voxels.</p>\n<dl class=\"legend\">\n";
  for (const auto & entry : entries)
  {
    html += "<dt><span class=\"swatch\" style=\"background:" + rgbText(entry.colour) + "\"></span>" +
            std::string(entry.word) + "</dt><dd>" + entry.meaning + "</dd>\n";
  }
  return html + "</dl>\n";
}

// The meaning of the table's columns that a cohort table has, each kind once
// with the labels it is given for.
std::string
columnLegend(const pageRows & table)
{
  // A kind that ends in an underscore is a prefix completed by a label number; the others are
  // whole column names. The order here is the order of the legend, whatever the order of the
  // table. The meanings are inserted as HTML, without escaping.
  const struct
  {
    const char * kind; ///< the column name, or its prefix before the label
    const char * meaning;
  } kinds[] = {
    { "subject", "the subject" },
    { "fold",
      "the cross-validation fold the subject was held out in: its corrected figures come from that fold&#39;s "
      "model, trained without it (the picture may show another correction); empty: not cross-validated" },
    { "dice_host_", "Dice of the host segmentation against the manual one (1: the same)" },
    { "dice_corrected_", "Dice of the corrected segmentation against the manual one" },
    { "dice_change_", "corrected &#8722; host Dice: above 0, the correction helped" },
    { "hd95_host_",
      "the 95th-percentile Hausdorff distance in mm between the host and the manual segmentation (inf: the "
      "label is missing from one of them)" },
    { "hd95_corrected_", "the same for the corrected segmentation" },
    { "hd95_change_", "corrected &#8722; host HD95 in mm: below 0, the correction helped; empty when one is inf" },
    { "volume_manual_", "the label&#39;s volume in mm&#179; in the manual segmentation" },
    { "volume_host_", "its volume in the host segmentation" },
    { "volume_corrected_", "its volume in the corrected segmentation" },
  };
  std::string html;
  for (const auto & kind : kinds)
  {
    const std::string prefix = kind.kind;
    const bool perLabel = prefix.back() == '_';
    std::string labels;
    bool present = false;
    for (const std::string & column : table.columns)
    {
      if (!perLabel)
      {
        present = present || column == prefix;
        continue;
      }
      // rfind with position 0 can match only at the start, so this is a "starts with" test. With
      // the prefix dice_host_, the column dice_host_12 leaves 12, which is a label; dice_host_mean
      // leaves mean, which is not all digits and is passed over, as is a bare dice_host_ with
      // nothing left.
      const std::string rest = column.rfind(prefix, 0) == 0 ? column.substr(prefix.size()) : std::string();
      if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos)
      {
        // Before it is set, present also tells that this is the first label, which gets no comma:
        // columns for 1, 2 and 3 give "1, 2, 3", in the order of the table.
        labels += (present ? ", " : "") + rest;
        present = true;
      }
    }
    // A kind without a column is left out, and a column that fits no kind simply has no entry.
    if (present)
    {
      html += "<dt>" + htmlEscaped(perLabel ? prefix + "L" : prefix) +
              (perLabel ? " <span class=\"labels\">(L = " + htmlEscaped(labels) + ")</span>" : std::string()) +
              "</dt><dd>" + kind.meaning + "</dd>\n";
    }
  }
  // These two entries stand in every legend, since the picture column is required and the QC
  // column is added by pageHtml itself. The file name and its columns repeat the download
  // attribute and the header line that the script writes.
  return "<h2>The columns</h2>\n<dl class=\"legend\">\n<dt>picture</dt><dd>the subject&#39;s picture: click it "
         "to open it at full size</dd>\n<dt>QC</dt><dd>your decision on the subject: pass or fail, and a note. "
         "<em>save decisions</em> downloads them as qc-decisions.tsv (columns subject, decision, note; one row "
         "per subject in the table&#39;s order); <em>load decisions</em> reads such a file back</dd>\n" +
         html + "</dl>\n";
}

} // namespace

// Builds the whole page as a string and writes no file. Every row must have as many cells as there
// are columns, with both column indices in range, as parsePageTable ensures. The markup holds the
// starting state only: the script later fills in the row order, the decisions, the download link
// and the picture counts.
std::string
pageHtml(const pageRows & table, const std::vector<std::string> & plots)
{
  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<title>labelMend quality check</title>\n<style>\n"
       << pageStyle << "</style>\n</head>\n<body>\n"
       << "<h1>labelMend quality check: " << table.rows.size() << " subjects</h1>\n"
       << "<p>Click a picture to open it at full size; click a column header to sort by it, "
       << "click it again to reverse the order. <a href=\"#legend\">What the colours and columns mean</a>.</p>\n"
       << "<p id=\"status\">loading pictures</p>\n"
       << "<p><a class=\"button\" id=\"save-decisions\" download=\"qc-decisions.tsv\" href=\"#\">save decisions</a> "
       << "<label>load decisions <input type=\"file\" id=\"load-decisions\" "
       << "accept=\".tsv,.txt,text/tab-separated-values\"></label> <span id=\"decisions-status\"></span></p>\n"
       << "<table id=\"subjects\">\n<thead>\n<tr><th class=\"text\">picture</th>";
  // Settled before any cell is written, because the header and the body must agree on the
  // alignment. One cell that is not a number makes its whole column text.
  std::vector<bool> textColumn(table.columns.size(), false);
  for (std::size_t c = 0; c < table.columns.size(); ++c)
  {
    for (const auto & row : table.rows)
    {
      textColumn[c] = textColumn[c] || !isNumberCell(row[c]);
    }
    // Subjects named 001, 002 and so on look like numbers but are names, so this column is always
    // text.
    textColumn[c] = textColumn[c] || c == table.subjectColumn;
  }
  // The picture has been moved to the front and QC follows the subject, so fold, subject, picture,
  // dice_host_1 is shown as picture, fold, subject, QC, dice_host_1. The body loop below must make
  // the same moves: the script sorts by the header's cell position, and a difference would make it
  // read the wrong column.
  for (std::size_t c = 0; c < table.columns.size(); ++c)
  {
    if (c == table.pictureColumn)
    {
      continue;
    }
    const std::string name = htmlEscaped(table.columns[c]);
    html << "<th" << (textColumn[c] ? " class=\"text\"" : "") << " data-key=\"" << name << "\">" << name << "</th>";
    if (c == table.subjectColumn)
    {
      html << "<th class=\"text\" data-key=\"qc\">QC</th>";
    }
  }
  html << "</tr>\n</thead>\n<tbody>\n";
  for (std::size_t r = 0; r < table.rows.size(); ++r)
  {
    const std::vector<std::string> & row = table.rows[r];
    const std::string subject = htmlEscaped(row[table.subjectColumn]);
    // The order matters: escaping first would have its ampersands and semicolons percent-encoded,
    // and the link would name another file.
    const std::string url = htmlEscaped(pathAsUrl(row[table.pictureColumn]));
    // The choices of a row share a name of its number: the subject's name
    // stays out of the controls.
    const std::string group = "qc-" + std::to_string(r);
    html << "<tr data-subject=\"" << subject << "\"><td class=\"text\"><a href=\"" << url
         << "\"><img class=\"thumb\" src=\"" << url << "\" alt=\"" << subject << "\"></a></td>";
    for (std::size_t c = 0; c < table.columns.size(); ++c)
    {
      if (c == table.pictureColumn)
      {
        continue;
      }
      // The same text serves as the shown cell and as data-value, which the script sorts by.
      // There, empty cells go last in both directions, as does nan in a numeric column, inf counts
      // as infinity, and equal values keep the order of the table.
      const std::string cell = htmlEscaped(row[c]);
      html << "<td" << (textColumn[c] ? " class=\"text\"" : "") << " data-key=\"" << htmlEscaped(table.columns[c])
           << "\" data-value=\"" << cell << "\">" << cell << "</td>";
      if (c == table.subjectColumn)
      {
        // Starts empty to match the open choice; refresh updates it at each change, which is what
        // makes the QC column sortable.
        html << "<td class=\"text qc\" data-key=\"qc\" data-value=\"\">";
        // The empty choice is shown as "open" and checked at first. Its empty value is what the
        // script saves for an undecided subject, and choosing it again withdraws a decision.
        for (const char * choice : { "pass", "fail", "" })
        {
          html << "<label><input type=\"radio\" name=\"" << group << "\" value=\"" << choice << "\""
               << (*choice == '\0' ? " checked" : "") << "> " << (*choice == '\0' ? "open" : choice) << "</label> ";
        }
        html << "<input type=\"text\" class=\"note\" placeholder=\"note\" aria-label=\"note\"></td>";
      }
    }
    html << "</tr>\n";
  }
  html << "</tbody>\n</table>\n"
       << "<details><summary>the decisions as <em>save decisions</em> writes them</summary>"
       << "<pre id=\"decisions-tsv\"></pre></details>\n";
  // Without plots the heading is left out too, and the script then adds no plot count to the
  // status line.
  if (!plots.empty())
  {
    html << "<h2>Plots</h2>\n<p>";
    for (const std::string & plot : plots)
    {
      // No htmlEscaped is needed for this one: pathAsUrl leaves only letters, digits, "-", ".",
      // "_", "~", "/" and percent codes. The alt and title texts hold the raw path and do need it.
      const std::string url = pathAsUrl(plot);
      html << "<a href=\"" << url << "\"><img class=\"plot\" src=\"" << url << "\" alt=\"" << htmlEscaped(plot)
           << "\" title=\"" << htmlEscaped(plot) << "\"></a>\n";
    }
    html << "</p>\n";
  }
  // The script comes last because it looks up the table and the controls as soon as it runs;
  // placed earlier, it would find nothing. It is inserted unescaped, so its text must never
  // contain a closing script tag, which would end it early.
  html << pictureLegend() << columnLegend(table) << "<script>" << pageScript << "</script>\n</body>\n</html>\n";
  return html.str();
}

} // namespace mend
