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
