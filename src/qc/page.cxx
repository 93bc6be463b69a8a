// The cohort page: the table read back, escaped, and written as one HTML file.
#include "qc/page.h"

#include "common/mendError.h"
#include "common/tsvTable.h"

#include <cstdio>
#include <sstream>

namespace mend
{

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
  const auto place = [&](int line) { return "table '" + fileName + "' line " + std::to_string(line) + ": "; };
  pageRows table;
  const std::vector<std::string> & cells = lines.header.cells;
  bool subject = false;
  bool picture = false;
  for (std::size_t c = 0; c < cells.size(); ++c)
  {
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
    if (row.cells.size() != table.columns.size())
    {
      throw MendError(place(row.line) + std::to_string(row.cells.size()) + " cells but the header has " +
                      std::to_string(table.columns.size()) + " columns");
    }
    table.rows.push_back(row.cells);
  }
  return table;
}

std::string
htmlEscaped(const std::string & text)
{
  std::string escaped;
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

std::string
pathAsUrl(const std::string & path)
{
  std::string url;
  for (char c : path)
  {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/')
    {
      url += c;
      continue;
    }
    char code[4];
    std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned>(u));
    url += code;
  }
  return url;
}

namespace
{

const char * const pageStyle = R"(body{font-family:sans-serif;margin:1em;background:#fafafa;color:#222}
table{border-collapse:collapse}
th,td{border:1px solid #ccc;padding:2px 6px;text-align:right}
td.text,th.text{text-align:left}
th[data-key]{cursor:pointer;background:#eee}
th.asc::after{content:" \25B2"}
th.desc::after{content:" \25BC"}
img.thumb{height:96px;display:block}
)";

// Sorting reads each cell's data-value, never the page's input as code. The
// fragment #click=NAME,NAME,... clicks those headers in turn once the page
// has loaded (a hook for tests and for links to a sorted view).
const char * const pageScript = R"(
(function () {
  var table = document.getElementById('subjects');
  var body = table.tBodies[0];
  var current = null;
  var ascending = true;
  function valueOf(row, index) { return row.cells[index].getAttribute('data-value'); }
  function numeric(index) {
    for (var i = 0; i < body.rows.length; i++) {
      var v = valueOf(body.rows[i], index);
      if (v !== '' && isNaN(Number(v))) { return false; }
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
    rows.forEach(function (row, i) { if (row.getAttribute('data-order') === null) { row.setAttribute('data-order', i); } });
    rows.sort(function (a, b) {
      var x = valueOf(a, index);
      var y = valueOf(b, index);
      var order = Number(a.getAttribute('data-order')) - Number(b.getAttribute('data-order'));
      if (x === '' || y === '') { return x === y ? order : (x === '' ? 1 : -1); }
      var c = isNumber ? Number(x) - Number(y) : (x < y ? -1 : (x > y ? 1 : 0));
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
    var hash = window.location.hash || '';
    try { hash = decodeURIComponent(hash); } catch (error) { /* keep it as typed */ }
    if (hash.indexOf('#click=') === 0) {
      hash.substring(7).split(',').forEach(function (key) {
        for (var j = 0; j < headers.length; j++) {
          if (headers[j].getAttribute('data-key') === key) { headers[j].click(); }
        }
      });
    }
    status.setAttribute('data-ready', 'yes');
  });
})();
)";

bool
isNumberCell(const std::string & cell)
{
  if (cell.empty())
  {
    return true;
  }
  return cell.find_first_not_of("0123456789.-+eE") == std::string::npos;
}

} // namespace

std::string
pageHtml(const pageRows & table)
{
  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<title>labelMend quality check</title>\n<style>\n"
       << pageStyle << "</style>\n</head>\n<body>\n"
       << "<h1>labelMend quality check: " << table.rows.size() << " subjects</h1>\n"
       << "<p>Click a picture to open it at full size; click a column header to sort by it, "
       << "click it again to reverse the order.</p>\n"
       << "<p id=\"status\">loading pictures</p>\n"
       << "<table id=\"subjects\">\n<thead>\n<tr><th class=\"text\">picture</th>";
  std::vector<bool> textColumn(table.columns.size(), false);
  for (std::size_t c = 0; c < table.columns.size(); ++c)
  {
    for (const auto & row : table.rows)
    {
      textColumn[c] = textColumn[c] || !isNumberCell(row[c]);
    }
    textColumn[c] = textColumn[c] || c == table.subjectColumn;
  }
  for (std::size_t c = 0; c < table.columns.size(); ++c)
  {
    if (c == table.pictureColumn)
    {
      continue;
    }
    const std::string name = htmlEscaped(table.columns[c]);
    html << "<th" << (textColumn[c] ? " class=\"text\"" : "") << " data-key=\"" << name << "\">" << name << "</th>";
  }
  html << "</tr>\n</thead>\n<tbody>\n";
  for (const auto & row : table.rows)
  {
    const std::string subject = htmlEscaped(row[table.subjectColumn]);
    const std::string url = htmlEscaped(pathAsUrl(row[table.pictureColumn]));
    html << "<tr data-subject=\"" << subject << "\"><td class=\"text\"><a href=\"" << url
         << "\"><img class=\"thumb\" src=\"" << url << "\" alt=\"" << subject << "\"></a></td>";
    for (std::size_t c = 0; c < table.columns.size(); ++c)
    {
      if (c == table.pictureColumn)
      {
        continue;
      }
      const std::string cell = htmlEscaped(row[c]);
      html << "<td" << (textColumn[c] ? " class=\"text\"" : "") << " data-key=\"" << htmlEscaped(table.columns[c])
           << "\" data-value=\"" << cell << "\">" << cell << "</td>";
    }
    html << "</tr>\n";
  }
  html << "</tbody>\n</table>\n<script>" << pageScript << "</script>\n</body>\n</html>\n";
  return html.str();
}

} // namespace mend
