# Sourced with $url set to the local stand-in (dorvane-devserver): its
# endpoints as the configuration's environment variables, which both
# programs read and setup writes into config.json.
export AUTHENTICATION_ENDPOINT=$url/api/v1/client/authenticate
export CONFIGCHECKER_ENDPOINT=$url/api/v2/client/config
export HEALTHCHECKER_ENDPOINT=$url/api/v1/client/health-check
export STATISTICCHECKER_ENDPOINT=$url/api/v2/client/statistics
export UPLOAD_ENDPOINT="$url/Services/daemon/process?version=6"
export DOWNLOAD_SEARCH_ENDPOINT=$url/api/v1/download
export DOWNLOAD_REMOVE_ENDPOINT=$url/api/v2/download/remove
export DOWNLOAD_PERMISSION_ENDPOINT=$url/api/v1/permission/download
export ERRORREPORT_ENDPOINT=$url/api/v1/client/report
export LOGGING_LOGSTASH_ENDPOINT=$url/
export CLIENT_WEBDETAILLINK=$url/
