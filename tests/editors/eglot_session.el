;;; eglot_session.el --- one user session in Emacs with eglot  -*- lexical-binding: t -*-

;; Run in batch mode after the README's eglot configuration: it opens the plan's file, waits
;; for the diagnostics, adds a line with an error and takes it out again, opens a second file
;; of the project in another folder, types the start of a module name and completes it, jumps
;; to a module's definition in another file (and notes that buffer's file name and server),
;; shuts the server down, and writes what the editor shows to the plan's result file as JSON.
;; A plan may name other steps: the jump right after typing a line. The plan (a JSON file named
;; by $TESSIVA_EDITOR_PLAN) says where to type and where to jump; positions are 0-based.

(require 'json)
(require 'flymake)
(require 'xref)

(defvar tessiva-plan (let ((json-false nil))
                       (json-read-file (getenv "TESSIVA_EDITOR_PLAN"))))
(defvar tessiva-result (list (cons 'version emacs-version)))

(defun tessiva-plan (key)
  (alist-get key tessiva-plan))

(defun tessiva-record (key value)
  (push (cons key value) tessiva-result))

(defun tessiva-wait-for (what seconds done)
  "Wait up to SECONDS for DONE to come true while Emacs handles the server's messages.
No command loop runs in batch mode, and eglot starts its server (`eglot-ensure') and flymake
its first check from `post-command-hook', so each round runs that hook as a command would."
  (let ((deadline (+ (float-time) seconds)))
    (while (and (not (funcall done)) (< (float-time) deadline))
      (run-hooks 'post-command-hook)
      (accept-process-output nil 0.05))
    (unless (funcall done)
      (error "Timed out waiting for %s" what))))

(defun tessiva-pause (seconds)
  "Let SECONDS pass while Emacs handles the server's messages, as a user's pause does."
  (ignore-errors (tessiva-wait-for "nothing" seconds #'ignore)))

(defun tessiva-goto (line column)
  (goto-char (point-min))
  (forward-line line)
  (move-to-column column))

(defun tessiva-diagnostics ()
  (tessiva-wait-for "diagnostics" 60 #'flymake-diagnostics)
  (tessiva-record
   'diagnostics
   (vconcat
    (mapcar
     (lambda (diagnostic)
       (let* ((received (alist-get 'eglot-lsp-diag (flymake-diagnostic-data diagnostic)))
              (start (plist-get (plist-get received :range) :start)))
         `((message . ,(plist-get received :message))
           (source . ,(plist-get received :source))
           (line . ,(1- (line-number-at-pos (flymake-diagnostic-beg diagnostic))))
           ;; eglot 1.9 marks an empty range from the character before it (it hands flymake a
           ;; 0-based column where a 1-based one is due), so the column is the one eglot
           ;; received rather than where the mark starts.
           (column . ,(plist-get start :character))
           (severity . ,(pcase (flymake-diagnostic-type diagnostic)
                          ('eglot-error 1)
                          ('eglot-warning 2)
                          (_ 3))))))
     (flymake-diagnostics)))))

(defun tessiva-servers ()
  "The live tessiva processes."
  (seq-count (lambda (process)
               (let ((command (process-command process)))
                 (and (process-live-p process) (consp command)
                      (string-suffix-p "/tessiva" (car command)))))
             (process-list)))

(defun tessiva-second-file (first-server)
  "Open the plan's second file, in another folder of the project, and record how many
servers run and whether its server is the first file's."
  (with-current-buffer (find-file-noselect (tessiva-plan 'second_file))
    (tessiva-wait-for "the second file's server" 30 #'eglot-managed-p)
    (tessiva-record 'second_file
                    `((servers . ,(tessiva-servers))
                      (same_server . ,(if (eq (eglot-current-server) first-server) t
                                        json-false))))))

(defun tessiva-received (diagnostic)
  "The protocol's diagnostic from which eglot made the flymake DIAGNOSTIC."
  (alist-get 'eglot-lsp-diag (flymake-diagnostic-data diagnostic)))

(defun tessiva-added-error ()
  "The diagnostic with the plan's error message, if the editor shows one."
  (seq-find (lambda (diagnostic)
              (equal (plist-get (tessiva-received diagnostic) :message)
                     (tessiva-plan 'error_message)))
            (flymake-diagnostics)))

(defun tessiva-send-changes ()
  "Send the buffer's changes as eglot's idle timer would; batch mode is never idle."
  (eglot--signal-textDocument/didChange))

(defun tessiva-edit ()
  (save-excursion
    (tessiva-goto (tessiva-plan 'error_line) 0)
    (insert (tessiva-plan 'error_text) "\n"))
  (tessiva-send-changes)
  (tessiva-wait-for "the added error" 15 #'tessiva-added-error)
  (let ((start (plist-get (plist-get (tessiva-received (tessiva-added-error)) :range) :start)))
    ;; The column as eglot places the position it received: characters of the line.
    (save-excursion
      (goto-char (eglot--lsp-position-to-point start))
      (tessiva-record 'added_error `((line . ,(1- (line-number-at-pos)))
                                     (column . ,(- (point) (line-beginning-position)))))))
  (save-excursion
    (tessiva-goto (tessiva-plan 'error_line) 0)
    (delete-region (line-beginning-position) (line-beginning-position 2)))
  (tessiva-send-changes)
  (tessiva-wait-for "the error to go" 15 (lambda () (not (tessiva-added-error))))
  (tessiva-record 'error_removed t))

(defun tessiva-completion ()
  (tessiva-goto (tessiva-plan 'typed_line) 0)
  (insert (tessiva-plan 'typed) "\n")
  (backward-char)
  (let ((start (line-beginning-position)))
    (tessiva-record 'completion
                    (vconcat (all-completions "" (nth 2 (eglot-completion-at-point)))))
    ;; The one candidate is completed at once, and eglot expands its snippet.
    (completion-at-point)
    (when (bound-and-true-p yas-minor-mode)
      (yas-exit-all-snippets))
    (goto-char start)
    (tessiva-record 'inserted_lines
                    (vconcat (split-string (buffer-substring-no-properties
                                            start (search-forward ");"))
                                           "\n")))))

(defun tessiva-file-name-text (name)
  "NAME for the result: as it is when it is text, escaped when it is raw bytes (what eglot
1.9 makes of a URI with a non-ASCII letter unless the README's advice decodes it)."
  (if (or (multibyte-string-p name) (string-match-p "\\`[[:ascii:]]*\\'" name))
      name
    (format "%S" name)))

(defun tessiva-record-place ()
  "Record where point is as the definition, with the name as the file system reads it."
  (tessiva-record 'definition `((file . ,(decode-coding-string
                                         (encode-coding-string buffer-file-name 'utf-8)
                                         'utf-8))
                                (line . ,(1- (line-number-at-pos)))
                                (column . ,(current-column)))))

(defun tessiva-definition (first-server)
  (let ((place (tessiva-plan 'definition_at)))
    (tessiva-goto (aref place 0) (aref place 1)))
  (call-interactively #'xref-find-definitions)
  (tessiva-record-place)
  ;; The buffer the jump went to: its own name, and the server that manages it.
  (tessiva-wait-for "the definition's server" 30 #'eglot-managed-p)
  (tessiva-record 'definition_buffer
                  `((file . ,(tessiva-file-name-text buffer-file-name))
                    (servers . ,(tessiva-servers))
                    (same_server . ,(if (eq (eglot-current-server) first-server) t
                                      json-false)))))

(defun tessiva-definition-after-typing ()
  "After the plan's pause (the user reads what the first compile showed), a line typed above
the instance, and at once M-. on its module name. eglot sends changes after idle time, which
batch mode never has: only the README's advice sends the typed line before the request, whose
answer must not wait for the typed line's compile."
  (tessiva-pause (tessiva-plan 'pause))
  (let ((place (tessiva-plan 'definition_at)))
    (tessiva-goto (aref place 0) 0)
    (insert (tessiva-plan 'typed) "\n")
    (tessiva-goto (1+ (aref place 0)) (aref place 1)))
  (call-interactively #'xref-find-definitions)
  (tessiva-record-place))

(defun tessiva-typed-line-compiled ()
  "Wait for what the typed line's compile shows: the plan's warning, a line lower."
  (tessiva-wait-for "the typed line's diagnostics" 30
                    (lambda ()
                      (seq-find (lambda (diagnostic)
                                  (let ((received (tessiva-received diagnostic)))
                                    (and (equal (plist-get received :message)
                                                (tessiva-plan 'warning_message))
                                         (= (plist-get (plist-get (plist-get received :range)
                                                                  :start)
                                                       :line)
                                            (1+ (tessiva-plan 'warning_line))))))
                                (flymake-diagnostics))))
  (tessiva-record 'typed_line_compiled t))

(defun tessiva-stop (server)
  ;; `eglot-shutdown' kills the server once it has sent "exit", so only the answer to
  ;; "shutdown" can be seen from here.
  (tessiva-record 'unanswered (condition-case nil
                                  (progn (eglot-shutdown server) [])
                                (jsonrpc-error ["shutdown"]))))

(defvar tessiva-server nil "The server of the plan's file, once its diagnostics are in.")

(defconst tessiva-steps
  `((diagnostics . ,(lambda ()
                      (tessiva-diagnostics)
                      (setq tessiva-server (eglot-current-server))))
    (edit . tessiva-edit)
    (second_file . ,(lambda () (tessiva-second-file tessiva-server)))
    (completion . tessiva-completion)
    (definition . ,(lambda () (tessiva-definition tessiva-server)))
    (definition_after_typing . tessiva-definition-after-typing)
    (typed_line_compiled . tessiva-typed-line-compiled)
    (stop . ,(lambda () (tessiva-stop tessiva-server))))
  "The steps a plan may name. Each starts in the plan's file's buffer; a jump leaves it.")

(let ((buffer (find-file (tessiva-plan 'file))))
  (condition-case failure
      (seq-doseq (step (or (tessiva-plan 'steps)
                           ["diagnostics" "edit" "second_file" "completion" "definition" "stop"]))
        (with-current-buffer buffer
          (funcall (alist-get (intern step) tessiva-steps))))
    (error (tessiva-record 'error (error-message-string failure)))))
(with-temp-file (tessiva-plan 'result)
  (insert (json-encode tessiva-result)))
(kill-emacs 0)
