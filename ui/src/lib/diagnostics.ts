import type { DiagnosticsReport, EngineStatus } from '../backend/types';

/**
 * What "copy diagnostics" puts on the clipboard: one fact a line in plain Latin text, for
 * whoever helps the user, then the log's last lines as the core gave them (secrets cut).
 */
export function diagnosticsText(report: DiagnosticsReport, engine: EngineStatus | null, now: Date): string {
  const state = engine && [engine.installed ? 'ready' : 'not ready', engine.serviceRunning ? 'service running' : 'service stopped'];
  return [
    `Velkor ${report.version}`,
    `platform: ${report.platform}`,
    `engine: ${engine ? `${engine.version} (${state!.join(', ')})` : 'unknown'}`,
    `copied: ${now.toISOString()}`,
    '',
    report.lines.length ? `log, last ${report.lines.length} lines:` : 'log: empty',
    ...report.lines,
    '',
  ].join('\n');
}

// Mail programs and the system's opener take addresses of about this length; longer ones are cut or refused.
const MAIL_URL_LIMIT = 1900;

/**
 * The address that opens with the report ready: for mail, a message to the support address
 * whose body is the report's head and as many of its last lines as fit (the whole report is
 * on the clipboard as well); a web page as it is.
 */
export function supportLink(address: string, report: string): string {
  if (!/^mailto:/i.test(address)) return address;
  const subject = encodeURIComponent('گزارش مشکل Velkor');
  const start = `${address}?subject=${subject}&body=`;
  const lines = report.split('\n');
  const head = lines.slice(0, 6);
  const note = '[… the whole report is on the clipboard]';
  let tail = lines.slice(6);
  const link = (body: string[]) => start + encodeURIComponent(body.join('\n'));
  while (tail.length && link([...head, note, ...tail]).length > MAIL_URL_LIMIT) tail = tail.slice(1);
  return link(tail.length === lines.length - 6 ? lines : [...head, note, ...tail]);
}
